// The settings' rows as the script fills hsvscale_settings by them: each
// setting's name, where its field lies and its kind, from the library's own
// table (lib/settings.h), so a setting added there reaches the script with
// no list of fields here to keep in step.
#include <cstddef>
#include <cstdint>

#include "lib/settings.h"

#define WEB_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

namespace {

struct setting_row {
    const char *name, *kind;
    uint32_t offset;
    double low, high; // the row's bounds, exact in a double, as the script takes numbers
};

using namespace hsvscale::lib;

const setting_row rows[] = {
#define WEB_SETTING_ROW(field, type, kind, def, low, high, since)                                             \
    {#field, #kind, static_cast<uint32_t>(offsetof(hsvscale_settings, field)), static_cast<double>(low),    \
     static_cast<double>(high)},
    HSVSCALE_SETTINGS(WEB_SETTING_ROW)
#undef WEB_SETTING_ROW
};
constexpr uint32_t row_count = sizeof rows / sizeof rows[0];

const setting_row *row_at(uint32_t i) {
    return i < row_count ? &rows[i] : nullptr;
}

} // namespace

WEB_EXPORT(web_setting_count) uint32_t web_setting_count() {
    return row_count;
}

// Null past the last row.
WEB_EXPORT(web_setting_name) const char *web_setting_name(uint32_t i) {
    return row_at(i) != nullptr ? row_at(i)->name : nullptr;
}

WEB_EXPORT(web_setting_kind) const char *web_setting_kind(uint32_t i) {
    return row_at(i) != nullptr ? row_at(i)->kind : nullptr;
}

WEB_EXPORT(web_setting_offset) uint32_t web_setting_offset(uint32_t i) {
    return row_at(i) != nullptr ? row_at(i)->offset : 0;
}

WEB_EXPORT(web_setting_low) double web_setting_low(uint32_t i) {
    return row_at(i) != nullptr ? row_at(i)->low : 0;
}

WEB_EXPORT(web_setting_high) double web_setting_high(uint32_t i) {
    return row_at(i) != nullptr ? row_at(i)->high : 0;
}
