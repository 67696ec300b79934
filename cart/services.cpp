// Default services for cart records used alone.
#include "cart/services.h"

namespace {
void nothing(ruma7_cart *) {}
} // namespace

const cart_services cart_services_default = {nothing, nothing};

cart_services cart_service = cart_services_default;

// An entry left null gets its default, so stop_sounds and forget can be called after an install
// without a null check.
void cart_install_services(const cart_services &s) {
    const cart_services &d = cart_services_default;
    cart_service = {s.stop_sounds ? s.stop_sounds : d.stop_sounds, s.forget ? s.forget : d.forget};
}
