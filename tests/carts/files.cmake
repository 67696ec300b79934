# The player's files against hostile carts and settings, end to end (files_run.sh): cstore patch
# names and links, links out of the root folder, the log's size limit, failed writes on standard
# error, config.txt written whole and clamped, no home folder, a FIFO as the cart, FIFOs as output
# names, the temporaries earlier runs left behind, backups that never replace one another, and a
# cart that saves itself unchanged.
foreach(case cstore links flood fail config nohome fifo fifo_outputs stale backups unchanged)
  add_test(NAME cart_files_${case}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/files_run.sh $<TARGET_FILE:ruma7>
                   ${CMAKE_CURRENT_SOURCE_DIR} ${case})
  set_tests_properties(cart_files_${case} PROPERTIES TIMEOUT 300 LABELS carts
                       ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
endforeach()
