#pragma once

// C libraries that convert text to "the current character set" (libarchive's entry names)
// lose everything outside ASCII under the default "C" locale. While this object lives, the
// calling thread alone converts as UTF-8; the rest of the program keeps its locale.
// Create and destroy it on the same thread. When UTF-8 is not available it changes nothing.
// The UTF-8 locale itself is loaded once for the process (the C library reads it from the locale
// files) and kept.

namespace skyloft::platform {

class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
    ~Utf8ThreadLocale();

    // Loads the UTF-8 locale now, for a process that is about to give up opening files; later
    // objects use it without opening any.
    static void load();

private:
    bool m_switched = false;
    void* m_previous = nullptr;
};

}  // namespace skyloft::platform
