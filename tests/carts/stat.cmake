# stat, and the input and sound bindings, end to end.
ruma7_cart_test(stat_rows stat_rows.lua EXPECT "^ok param $" "^ok cart id none$")
ruma7_cart_test(stat_rows_param stat_rows.lua EXPECT "^ok param level3$" ARGS -p level3)
ruma7_cart_test(input_buttons input_buttons.lua)
ruma7_cart_test(input_sound input_sound.lua)
