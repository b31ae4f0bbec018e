#pragma once
// Error numbers of the web-service layer (texts in the error catalogue).
namespace quorvel::web_service {

inline constexpr int kErrSoapRequest = -2801;     // the SOAP request
inline constexpr int kErrWsdlFile = -2802;        // the service's WSDL file
inline constexpr int kErrSoapMethod = -2803;      // an operation or its parameters
inline constexpr int kErrBuildApplication = -2805;  // the generated application

}  // namespace quorvel::web_service
