// A row plan's memo made at once: its pages are otherwise made one fault at
// a time as colours arrive, which is right for a small image and dear for a
// large one (see pages.cpp).
#ifndef HSVSCALE_LIB_PAGES_H
#define HSVSCALE_LIB_PAGES_H

#include <cstdint>

#include "colour/adjust_plan.h"

namespace hsvscale::lib {

// Colour pixels a plan adjusts, in all, before its memo is made at once.
// Its colours hashed over 64 or 128 pages, an image of a few dozen colours
// touches most of them, and making a page with the others costs a
// fifteenth of a fault here (see pages.cpp); a 1x1 image touches one.
constexpr uint64_t memo_pages_after_pixels = 1024;

// Makes the pages of the row plan's memo now, where the system can; else
// they come as before.
void make_memo_pages(colour::adjust_plan &rows);

} // namespace hsvscale::lib

#endif
