# Memory, maths and string bindings, end to end.
ruma7_cart_test(math_memory math_memory.lua)
ruma7_cart_test(math_arith math_arith.lua)
ruma7_cart_test(math_strings math_strings.lua)
ruma7_cart_test(math_dget_error math_dget_error.lua EXIT 1 EXPECT "dget called before cartdata\\(\\)")
ruma7_cart_test(math_dset_error math_dset_error.lua EXIT 1 EXPECT "dset called before cartdata\\(\\)")
