# Desktop outputs end to end: the user's files on the desktop survive a cart's printh and
# screenshots under their names, the cart's own files stay writable across runs, and a
# screenshot flood stops at the capture limits.
add_test(NAME cart_desktop_outputs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/desktop_outputs_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_desktop_outputs PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
