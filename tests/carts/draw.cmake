# The drawing bindings, checked inside each cart by reading pixels and registers back.
ruma7_cart_test(draw_state draw_state.lua EXPECT "^ok draw_state done$"
                "^\\*\\* _map_display has been deprecated when running on a single display")
ruma7_cart_test(draw_pixels draw_pixels.lua EXPECT "^ok draw_pixels done$")
ruma7_cart_test(draw_shapes draw_shapes.lua EXPECT "^ok draw_shapes done$")
# The secondary palette in the presented picture: screenshots read back by ImageMagick.
add_test(NAME cart_draw_palettes
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/draw_palettes.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/draw_palettes.lua ${PROJECT_SOURCE_DIR}/assets/palette.txt)
set_tests_properties(cart_draw_palettes PROPERTIES TIMEOUT 180 LABELS carts SKIP_RETURN_CODE 77
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
# Every primitive in one frame, saved as a screenshot: the picture the ARM builds must equal.
ruma7_cart_test(draw_frame draw_frame.lua EXPECT "^ok draw_frame saved$" ARGS -desktop desktop)
