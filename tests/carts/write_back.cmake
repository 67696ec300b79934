# Cart files written back over, end to end (write_back_run.sh): a cstore into a cart of an earlier
# version keeps it, or makes it version 43 where the sound it now holds would play otherwise under
# it, and what it writes plays as the file read with the bytes stored; a save() over the cart's
# own file replaced, rewritten or moved on disk meanwhile copies that file to backup/ first and
# says so once, over the file unchanged (or its bytes saved anew) makes no backup, over a FIFO put
# there fails at once, and over a ROM file writes that file; a cart's own cstore into its file is
# no edit on disk; a cstore target is read once; a file renamed to the name as the player replaces
# it (a preloaded double of the renames) is kept in backup/ by a save and put back by a cstore; a
# link to a reserved name is not written through; the words a load says of a file without a
# version line or with lines past its end; cartconv over a plain script, and a copy that does not
# hold a sound row as written. A table of host files, as the door's: not among the carts that .ci/cross runs through
# the ARM players.
add_test(NAME cart_write_back
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/write_back_run.sh $<TARGET_FILE:ruma7> $<TARGET_FILE:cartconv>
                 ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:oracle_judge>)
set_tests_properties(cart_write_back PROPERTIES TIMEOUT 300 LABELS door
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
