# Performance settings, device classes and the local key-value store.
set(TV_CORE_SETTINGS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config/performance_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage/key_value_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/performance_settings_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/device_info.cpp
)
if(TARGET tv_app_core)
  target_sources(tv_app_core PRIVATE ${TV_CORE_SETTINGS_SOURCES})
endif()
