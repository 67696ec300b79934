# Screen capture end to end: GIFs saved through the player read back by ImageMagick.
add_test(NAME cart_capture_gif
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/capture_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/capture_gif.lua)
set_tests_properties(cart_capture_gif PROPERTIES TIMEOUT 180 LABELS carts SKIP_RETURN_CODE 77
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
