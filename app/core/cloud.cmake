# The application's cloud clients (core/cloud): documents, files and the app core, over the cloud channels.
target_sources(tv_app_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cloud/cloud_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud/cloud_firestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud/cloud_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud/cloud_app.cpp)
