# Reads the deployment values (base URLs, client credentials, fixed ids) at configure
# time. They are settings, never part of the source tree: the real file stays out of
# git, and only the generated source in the build folder holds them.
set(VELLIQ_DEPLOYMENT_FILE "" CACHE FILEPATH
  "Deployment values (JSON); default deployment.local.json when present, else deployment.example.json")

function(velliq_read_deployment)
  set(file "${VELLIQ_DEPLOYMENT_FILE}")
  if(NOT file)
    if(EXISTS "${PROJECT_SOURCE_DIR}/deployment.local.json")
      set(file "${PROJECT_SOURCE_DIR}/deployment.local.json")
    else()
      set(file "${PROJECT_SOURCE_DIR}/deployment.example.json")
    endif()
  endif()
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Deployment file ${file} does not exist")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" doc)

  # Each value is checked against its shape before it goes into generated C++, so a
  # bad file cannot inject code and a typo fails the build instead of a sign-in.
  macro(deployment_get out shape what)
    string(JSON value ERROR_VARIABLE err GET "${doc}" ${ARGN})
    if(err)
      message(FATAL_ERROR "Deployment file ${file}: ${what} missing (${err})")
    endif()
    if(NOT value MATCHES "${shape}")
      message(FATAL_ERROR "Deployment file ${file}: ${what} has the wrong form")
    endif()
    set(${out} "${value}")
  endmacro()

  # CMake regular expressions have no {n} counts.
  string(REPEAT "[0-9a-f]" 4 hex4)
  string(REPEAT "[0-9a-f]" 8 hex8)
  string(REPEAT "[0-9a-f]" 12 hex12)
  string(REPEAT "[0-9]" 15 digits15)
  string(REPEAT "[A-Za-z0-9]" 16 alnum16)
  string(REPEAT "[A-Za-z0-9]" 64 alnum64)
  set(guid "^${hex8}-${hex4}-${hex4}-${hex4}-${hex12}$")
  # https everywhere; plain http only for a service on the loopback interface.
  set(url "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?)/v0$")
  deployment_get(telemetry "${guid}" "telemetryAppId" telemetryAppId)
  deployment_get(facebook "^${digits15}$" "facebookAppId" facebookAppId)
  deployment_get(flat "${guid}" "flatProfileId" flatProfileId)
  deployment_get(passthrough "${guid}" "passthroughDspParametersId" passthroughDspParametersId)
  # Optional values: their default when the file has none, else checked like the rest.
  macro(deployment_optional out shape default what)
    string(JSON value ERROR_VARIABLE err GET "${doc}" ${what})
    if(err)
      set(${out} "${default}")
    elseif(NOT value MATCHES "${shape}")
      message(FATAL_ERROR "Deployment file ${file}: ${what} has the wrong form")
    else()
      set(${out} "${value}")
    endif()
  endmacro()
  set(page_url "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?)/[A-Za-z0-9._/-]*$")
  # The address feedback e-mails go to, the online help page, the update feed.
  deployment_optional(support "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$" "support@aurvane-velliq.example" supportEmail)
  deployment_optional(help "${page_url}" "http://127.0.0.1:8787/help/aurvane_help.html" helpPageURL)
  deployment_optional(feed "${page_url}" "" updateFeedURL)
  # The web sign-in pages: the Facebook dialog's base (dialog and redirect page), and Sign
  # in with Apple's authorize page, redirect page and client id (none: no Apple button).
  # The redirect page receives Apple's posted answer (form_post) and must send the
  # browser on to itself with the posted fields in the fragment, as the local backend's
  # POST /auth/apple/redirect does; the app reads them there.
  set(origin "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?)$")
  deployment_optional(facebook_web "${origin}" "http://127.0.0.1:8787" facebookWebURL)
  deployment_optional(apple_authorize "${page_url}" "http://127.0.0.1:8787/auth/authorize" appleAuthorizeURL)
  deployment_optional(apple_redirect "${page_url}" "http://127.0.0.1:8787/auth/apple/redirect" appleRedirectURL)
  deployment_optional(apple_client "^[A-Za-z0-9._-]*$" "aurvane.velliq.local" appleClientId)
  # The online hearing test and the installer offered when the sound driver is missing.
  deployment_optional(hearingtest "${page_url}" "https://hearing-test.aurvane-velliq.example/" hearingTestURL)
  deployment_optional(installer "${page_url}" "https://downloads.aurvane-velliq.example/aurvane-velliq-latest.deb" installerURL)
  foreach(env production staging qa)
    deployment_get(${env}_url "${url}" "environments.${env}.url" environments ${env} url)
    deployment_get(${env}_id "^${alnum16}$" "environments.${env}.clientAppId" environments ${env} clientAppId)
    deployment_get(${env}_secret "^${alnum64}$" "environments.${env}.clientAppSecret" environments ${env} clientAppSecret)
  endforeach()

  # Global properties live in memory only; a cache entry would copy the secrets into
  # CMakeCache.txt.
  foreach(name telemetry facebook flat passthrough support help feed hearingtest installer facebook_web
               apple_authorize apple_redirect apple_client production_url production_id production_secret
               staging_url staging_id staging_secret qa_url qa_id qa_secret)
    set_property(GLOBAL PROPERTY VELLIQ_DEPLOYMENT_${name} "${${name}}")
  endforeach()
  message(STATUS "Deployment values from ${file}")
endfunction()

# Writes `template` to `output` with @VELLIQ_DEPLOYMENT_...@ filled in; owner-only.
function(velliq_configure_deployment_source template output)
  foreach(name telemetry facebook flat passthrough support help feed hearingtest installer facebook_web
               apple_authorize apple_redirect apple_client production_url production_id production_secret
               staging_url staging_id staging_secret qa_url qa_id qa_secret)
    get_property(VELLIQ_DEPLOYMENT_${name} GLOBAL PROPERTY VELLIQ_DEPLOYMENT_${name})
  endforeach()
  configure_file("${template}" "${output}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()
