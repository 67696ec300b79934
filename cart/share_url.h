// The share URL: a cart's stored code in base64 and its sprite sheet in the run-length code of
// base64 characters, both in the URL alphabet, after the share site's address:
//
//   <address>?c=<stored code, padded base64>[&g=<sprite code, only for a non-blank sheet>]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ruma7_cart;
struct vemo_bitmap;

// The share site's address, the beginning of every URL.
inline constexpr std::string_view SHARE_URL_ADDRESS = "https://ruma7.tannerlode.net/play";
// Only URLs shorter than this go to the clipboard.
constexpr size_t SHARE_URL_LIMIT = 2040;
// The code parameter decodes into a buffer of this size; what goes past it is dropped.
constexpr size_t SHARE_URL_CODE_BYTES = 0x4000;

// The URL of a cart's stored code (as the 32 KB image holds it, exactly its stored size) and its
// sprite sheet, after the given address.
std::string share_url_build(std::string_view address, std::span<const uint8_t> stored_code,
                            const vemo_bitmap *gfx);
inline bool share_url_fits(std::string_view url) { return url.size() < SHARE_URL_LIMIT; }

// Fills a cart from the two URL parameters; either may be null or empty and is then left alone.
// A code parameter decodes into a zeroed SHARE_URL_CODE_BYTES buffer (text past it is dropped) and
// replaces the cart's code text with what that stored form holds (the caller splits it into code
// tabs). Raw stored code keeps the bytes the padding decodes to (see base64.h); the compressed
// forms carry their own lengths. A sprite parameter writes its runs over the sprite sheet and
// copies the sheet's lower half into the map. Malformed parameters never fail.
void share_url_load(ruma7_cart *cart, const char *code, const char *gfx);
