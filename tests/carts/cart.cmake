# Cart and file functions: load failures, reload and cstore through the per-user cstore folder in
# exec mode; the boot path with a resource file of several carts and the run chain.
ruma7_cart_test(cart_files cart_files.lua EXPECT "^ok done$")
# The boot path: a data.pod built by mkdatapod with a head cart and a second cart, the player run
# beside it without -x; the script ends the player once the head cart is done.
add_test(NAME cart_boot_chain
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cart_boot_chain.sh $<TARGET_FILE:mkdatapod>
                 ${CMAKE_SOURCE_DIR}/assets $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_boot_chain PROPERTIES TIMEOUT 180 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
ruma7_cart_test(cart_run cart_run.lua EXPECT "^ok second start param$" "^ok third start param$" "^ok done$")
