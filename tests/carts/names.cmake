# A file's form is read from its own name, never from its folders (names_run.sh): saves, cstore,
# loads, cartconv, mkdatapod and -export under folders named like carts, sounds and markers. A
# table of host files, as the door's: not among the carts that .ci/cross runs through the ARM players.
add_test(NAME cart_names
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/names_run.sh $<TARGET_FILE:ruma7> $<TARGET_FILE:cartconv>
                 $<TARGET_FILE:mkdatapod> ${CMAKE_SOURCE_DIR}/assets ${CMAKE_CURRENT_SOURCE_DIR}
                 $<TARGET_FILE:oracle_judge>)
set_tests_properties(cart_names PROPERTIES TIMEOUT 600 LABELS door
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
