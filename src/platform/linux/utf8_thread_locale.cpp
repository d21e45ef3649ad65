#include "platform/utf8_thread_locale.h"

#include <locale.h>

namespace skyloft::platform {

namespace {

// Made on first use and never freed: threads switch to it and back, and a process confined
// afterwards could not load it again (the C library frees a locale's data with its last user).
locale_t utf8_locale()
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

}  // namespace

Utf8ThreadLocale::Utf8ThreadLocale()
{
    locale_t utf8 = utf8_locale();
    if (utf8 == static_cast<locale_t>(nullptr))
        return;
    m_switched = true;
    m_previous = ::uselocale(utf8);
}

Utf8ThreadLocale::~Utf8ThreadLocale()
{
    if (m_switched)
        ::uselocale(static_cast<locale_t>(m_previous));
}

void Utf8ThreadLocale::load()
{
    (void)utf8_locale();
}

}  // namespace skyloft::platform
