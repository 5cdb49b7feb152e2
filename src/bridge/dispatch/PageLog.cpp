#include "bridge/dispatch/PageLog.h"

#include "api/calls/UrlMask.h"

namespace nb::bridge {

std::string loggablePageText(std::string_view function, std::string_view text) {
  // The password goes in and the access token comes out.
  if (function == "gLogin" || function == "gLoginByKey") return "(hidden)";
  // Signing parameters: their names tell enough.
  if (function == "gGetApiAuthorization") return maskValuesInBody(text);
  // The user's own writing.
  if (function == "gEditorSave") return maskSecretsInBody(text, {"content"});
  return maskSecretsInBody(text);
}

}  // namespace nb::bridge
