# Audio export through the -export option: files measured by soxi, refused names, a missing cart.
add_test(NAME cart_export
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/export_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/export_sounds.rk)
set_tests_properties(cart_export PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
