# The shell's words in a program text: "config" sets a player setting and compiles nothing else
# of the text; ls lists nothing while a cart program is in place.
ruma7_cart_test(shell_config shell_config.lua EXPECT "^set volume: 256$" REJECT "error")
ruma7_cart_test(shell_config_help shell_config_help.lua EXPECT "^available settings:$" "^enable_gpio$")
ruma7_cart_test(shell_ls_running shell_ls_running.lua EXPECT "^ok done$" REJECT "^directory" "^not found" "^a\\.rk$"
                HOME_FILES carts/a.rk=${CMAKE_CURRENT_SOURCE_DIR}/main_stop.lua)
