# The daemon's handlers as a library, so that the daemon and the tests that
# drive each handler against a real segment link the same code.
add_library(qvxtgame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/questions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/round.cpp
  ${CMAKE_CURRENT_LIST_DIR}/room.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qvxt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/letters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/match.cpp)
target_include_directories(qvxtgame PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qvxtgame PUBLIC door qvxtfiles)

# The daemon itself. The launcher starts it from the data directory, so the
# build puts a copy beside the bundled data.
add_executable(qvxt ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(qvxt PRIVATE qvxtgame)
add_custom_command(TARGET qvxt POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qvxt> ${CMAKE_BINARY_DIR}/data/qvxt
  VERBATIM)
