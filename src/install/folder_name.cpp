/*
 * Decides whether a name may serve as an add-on folder name. It walks the name one UTF-8 code
 * point at a time, rejecting the empty name, "." and "..", control characters and the reserved
 * signs.
 */
#include "install/folder_name.h"

#include "common/text.h"

namespace skyloft::install {

bool valid_folder_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    std::size_t at = 0;
    while (at < name.size()) {
        char32_t code_point = 0;
        std::size_t length = 0;
        // A decode that reports length 0 is handled like a failure, so `at` always moves forward
        // and the loop ends.
        if (!text::decode_utf8_at(name, at, &code_point, &length) || length == 0) {
            // Not UTF-8: judge the byte alone; it is no control character or reserved sign.
            ++at;
            continue;
        }
        at += length;
        if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F))
            return false;
        switch (code_point) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return false;
        default: break;
        }
    }
    return true;
}

}  // namespace skyloft::install
