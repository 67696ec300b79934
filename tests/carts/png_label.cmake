# PNG carts written by cartconv and by the player's save(): 8-bit RGBA files on the cartridge
# template whose label survives a load and a second save.
add_test(NAME cart_png_label
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/png_label_run.sh $<TARGET_FILE:ruma7> $<TARGET_FILE:cartconv>
                 ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(cart_png_label PROPERTIES TIMEOUT 180 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
