# Small core utilities of the workspace: the date-time type of the stored date forms.
# Included by app/core/CMakeLists.txt.
set(TV_CORE_WORKSPACE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/utils/date_time.cpp
)
if(TARGET tv_app_core)
  target_sources(tv_app_core PRIVATE ${TV_CORE_WORKSPACE_SOURCES})
endif()
