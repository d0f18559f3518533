# The shared machinery of the state holders: async helpers (clock seam, sleep, time-out, worker runs, task
# pool, completer), the state-holder base with unions, the failure types and the result type.
# Its own static library, so tests of the machinery need nothing else of the core.
set(TV_CORE_MACHINERY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/async/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async/sleep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async/timeout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async/task_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloc/dev_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloc/toast_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloc/handle_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloc/union.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failures/failures.cpp
)
if(NOT TARGET tv_core_machinery)
  add_library(tv_core_machinery STATIC ${TV_CORE_MACHINERY_SOURCES})
  set_target_properties(tv_core_machinery PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Includes read from the application library's root: "core/bloc/bloc.h".
  target_include_directories(tv_core_machinery PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tv_core_machinery PUBLIC Qt6::Core Qt6::Concurrent QCoro6::Core)
endif()
if(TARGET tv_app_core)
  target_link_libraries(tv_app_core PUBLIC tv_core_machinery)
endif()
