# The help command: every topic word prints its page on the screen, other topics "topic not found:".
ruma7_cart_test(help_topics help_topics.lua EXPECT "^ok help done$")
# The pages that draw, compared with a stored picture of the five (ImageMagick).
add_test(NAME cart_help_diagrams
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/help_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/help_diagrams.lua ${CMAKE_CURRENT_SOURCE_DIR}/expected/help_diagrams.png)
set_tests_properties(cart_help_diagrams PROPERTIES TIMEOUT 180 LABELS carts SKIP_RETURN_CODE 77
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
