# The daemon's handlers as a library, so that the daemon and the tests that
# drive each handler against a real segment link the same code.
add_library(qvxtgame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/questions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scores.cpp)
target_include_directories(qvxtgame PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qvxtgame PUBLIC door qvxtfiles)
