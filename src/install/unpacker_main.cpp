// The unpacker program (skyloft-unpack): started by the program for every archive it unpacks,
// never by hand.

#include <unistd.h>

#include "install/internal/unpacker.h"

int main(int argc, char** argv)
{
    // Without the exit handlers: nothing is left to flush, and a sanitizer build's leak check
    // would need system calls the unpacker has given up.
    ::_exit(skyloft::install::internal::unpacker_main(argc, argv));
}
