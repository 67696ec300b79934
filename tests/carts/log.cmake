# log.txt end to end (log_run.sh): a cart's error report in it whole and as printed, and a FIFO at
# log.txt that does not block the player.
add_test(NAME cart_log
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/log_run.sh $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_log PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
