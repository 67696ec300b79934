# The host files of the player and the tools against what may stand at their names, end to end
# (door_run.sh): one entry per kind of thing put at a name, each crossing it with every file read
# or written (a file too large to read with the player's own small files), and one for a stop
# signal while the player waits on a FIFO it was named or in a start-up read that blocks. Not among
# the carts label: .ci/cross runs those through the ARM players.
if(TARGET mkdatapod AND TARGET rkscript)
  foreach(column fifo socket devnull folder readonly size link large signal)
    add_test(NAME door_${column}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/door_run.sh $<TARGET_FILE:ruma7> $<TARGET_FILE:cartconv>
                     $<TARGET_FILE:mkdatapod> $<TARGET_FILE:rkscript> ${CMAKE_CURRENT_SOURCE_DIR}
                     ${CMAKE_SOURCE_DIR}/assets ${column})
    set_tests_properties(door_${column} PROPERTIES TIMEOUT 300 LABELS door
                         ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
  endforeach()
endif()
