/*
 * Turns the name of an operation into a call of the matching delegate member, comparing the texts
 * one after another and handing over the argument that belongs to it. A name that matches none of
 * them does nothing.
 */
#include "http/request/ASIHTTPRequestDelegate.h"

namespace nb::http {

void ASIHTTPRequestDelegate::performSelector(std::string_view name, ASIHTTPRequest& request,
                                             const DelegateArgument& argument) {
  // Empty values that live as long as the process, so a missing argument can still be passed on as
  // a reference.
  static const platform::HttpHeaders kNoHeaders;
  static const std::string kNothing;
  if (name == selector::requestStarted) {
    requestStarted(request);
  } else if (name == selector::didReceiveResponseHeaders) {
    requestDidReceiveResponseHeaders(request, argument.headers ? *argument.headers : kNoHeaders);
  } else if (name == selector::willRedirectToURL) {
    requestWillRedirectToURL(request, argument.url ? *argument.url : kNothing);
  } else if (name == selector::requestFinished) {
    requestFinished(request);
  } else if (name == selector::requestFailed) {
    requestFailed(request);
  } else if (name == selector::requestRedirected) {
    requestRedirected(request);
  } else if (name == selector::didReceiveData) {
    // Data that may be kept goes first, even if plain data is set as well, so the bytes are
    // delivered once.
    if (argument.keptData != nullptr) {
      requestDidReceiveDataToKeep(request, *argument.keptData);
    } else {
      requestDidReceiveData(request, argument.data ? *argument.data : kNothing);
    }
  } else if (name == selector::authenticationNeeded) {
    authenticationNeededForRequest(request);
  } else if (name == selector::proxyAuthenticationNeeded) {
    proxyAuthenticationNeededForRequest(request);
  }
}

}  // namespace nb::http
