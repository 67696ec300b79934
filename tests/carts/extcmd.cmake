# Host commands end to end: captures, the output name, the folder opener and shutdown with a
# temporary home and desktop; reset restarting the cart with its parameter string.
add_test(NAME cart_extcmd_capture
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/extcmd_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/extcmd_capture.lua)
set_tests_properties(cart_extcmd_capture PROPERTIES TIMEOUT 180 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
ruma7_cart_test(extcmd_reset extcmd_reset.lua EXPECT "^ok param on start 1$" "^ok done$" ARGS -p level3)
