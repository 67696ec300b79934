# Output files end to end: screenshots, a GIF, an audio recording and a printh log land in the
# per-cart output folder named by the output base name, for two titles of the resource file.
add_test(NAME cart_outputs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/outputs_run.sh $<TARGET_FILE:mkdatapod> ${CMAKE_SOURCE_DIR}/assets
                 $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR}/outputs.lua)
set_tests_properties(cart_outputs PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
