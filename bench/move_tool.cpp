// Moves one add-on between a Community folder and a storage folder, for the move benchmark:
//   move_tool to-library|to-community COMMUNITY STORAGE NAME
// Prints the failure text and exits 1 on failure.

#include <cstdio>
#include <string_view>

#include "manage/move.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: move_tool to-library|to-community COMMUNITY STORAGE NAME\n");
        return 2;
    }
    std::string_view direction = argv[1];
    skyloft::layout::Folders folders { argv[2], std::filesystem::path(argv[3]) };
    auto result = direction == "to-library" ? skyloft::manage::move_folder_to_library(folders, argv[4], nullptr)
                                            : skyloft::manage::move_folder_to_community(folders, argv[4], nullptr);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text.c_str());
        return 1;
    }
    return 0;
}
