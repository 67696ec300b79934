# The drawing bindings, checked inside each cart by reading pixels and registers back.
ruma7_cart_test(draw_state draw_state.lua EXPECT "^ok draw_state done$"
                "^\\*\\* _map_display has been deprecated when running on a single display")
ruma7_cart_test(draw_pixels draw_pixels.lua EXPECT "^ok draw_pixels done$")
ruma7_cart_test(draw_shapes draw_shapes.lua EXPECT "^ok draw_shapes done$")
