# The player's main road: frame rates, stops, compile and runtime error reports, host errors
# caught inside coroutines, the token and memory limits, and a cart in each stored form. Two seconds
# of frames take at least one second (the frames are paced) and at most 20: the upper bound only
# catches pacing that is far too slow, as a busy machine can stretch a run several times.
ruma7_cart_test(main_frames main_frames.lua SECONDS 1:20 EXPECT "^frames 60 time 2")
foreach(form png rom rk)
  ruma7_cart_test(main_frames_${form} main_frames.lua CONVERT ${form} SECONDS 1:20 EXPECT "^frames 60 time 2")
endforeach()
ruma7_cart_test(main_update60 main_update60.lua SECONDS 1:20 EXPECT "^frames 120 time 2"
                HOME_FILES config.txt=${CMAKE_CURRENT_SOURCE_DIR}/steady_rate_config.txt)
# The same rate with the governor on, as a cart gets it by default.
ruma7_cart_test(main_rate60 main_rate60.lua EXPECT "^ok sixty$" "^ok thirty$")
ruma7_cart_test(main_stop main_stop.lua)
ruma7_cart_test(main_syntax main_syntax.lua EXIT 1 EXPECT "^syntax error line 2 \\(tab 0\\)$" "^x = = 1$"
                "^unexpected symbol near '='$")
ruma7_cart_test(main_syntax_eof main_syntax_eof.lua EXIT 1 EXPECT "^syntax error" "^unclosed function")
ruma7_cart_test(main_runtime_error main_runtime_error.lua EXIT 1 EXPECT "^runtime error line 2 tab 0$"
                "^ return t.x.y$" "^attempt to index field 'x' \\(a nil value\\)$" "^in f line 2 \\(tab 0\\)$"
                "^in _update line 5 \\(tab 0\\)$")
ruma7_cart_test(main_coroutine_errors main_coroutine_errors.lua EXPECT "^ok done$")
ruma7_cart_test(main_oom main_oom.lua EXIT 1 EXPECT "^out of memory$")
ruma7_cart_test(main_tokens_limit main_tokens_limit.lua)
ruma7_cart_test(main_tokens_over main_tokens_over.lua EXIT 1 EXPECT "^program too large$" "^8193 / 8192 tokens$")
ruma7_cart_test(main_missing no_such_cart.lua EXIT 1 EXPECT "^could not load .*no_such_cart.lua \\(No such file or directory\\)$")
# A plain script file past the code limit runs cut, with a line that says so.
ruma7_cart_test(main_code_cut main_code_cut.lua EXPECT "^ok before the cut$"
                "^main_code_cut.lua: cut at 65534 characters \\(the code limit\\)$")
# A NUL byte in a plain script is left out, and said: the rest of the script runs.
ruma7_cart_test(main_nul_left_out main_nul_left_out.lua EXPECT "^ok after the nul$"
                "^main_nul_left_out.lua: read in part \\(a NUL byte or a broken character\\)$")
# A script whose lines end in CR alone runs line by line; its text the console has no glyph for is
# said once at load.
ruma7_cart_test(main_held main_held.lua EXPECT "^ok cr ends a line$"
                "^main_held.lua: held other than as written \\(text the console has no glyph for\\)$")
ruma7_cart_test(main_no_data_pod main_stop.lua BARE EXIT 1 EXPECT "^couldn't load .*data.pod$")
