#include "platform/utf8_thread_locale.h"

#include <locale.h>

namespace skyloft::platform {

Utf8ThreadLocale::Utf8ThreadLocale()
{
    // glibc has "C.UTF-8" built in, so this does not depend on installed locales.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr))
        return;
    m_locale = utf8;
    m_previous = ::uselocale(utf8);
}

Utf8ThreadLocale::~Utf8ThreadLocale()
{
    if (m_locale == nullptr)
        return;
    ::uselocale(static_cast<locale_t>(m_previous));
    ::freelocale(static_cast<locale_t>(m_locale));
}

}  // namespace skyloft::platform
