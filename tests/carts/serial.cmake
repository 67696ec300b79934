# The serial sound channel end to end: a cart streams one second of sound with the audio device
# running (no -x), recorded and measured with sox.
add_test(NAME cart_serial_sound
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/serial_sound_run.sh $<TARGET_FILE:mkdatapod>
                 ${CMAKE_SOURCE_DIR}/assets $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR}/serial_sound.lua)
set_tests_properties(cart_serial_sound PROPERTIES TIMEOUT 180 LABELS carts SKIP_RETURN_CODE 77
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
