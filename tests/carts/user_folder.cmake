# The per-user folder end to end (user_folder_run.sh): missing parents of -home made, and a folder
# that cannot be made or written, or a HOME naming no folder, refused before any cart runs.
add_test(NAME cart_user_folder
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/user_folder_run.sh $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_user_folder PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
