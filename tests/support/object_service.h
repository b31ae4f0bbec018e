#pragma once
// Starts an object service as the server does: the plug-ins of
// handlers.ini, then the built-in class-file handler. The application's
// requests reach its objects through the calls returned, which the caller
// keeps for the service's life.
#include <gtest/gtest.h>

#include <memory>

#include "meta_object/service/meta_object_service.h"
#include "server/object_calls.h"
#include "support/request_stand_ins.h"
#include "zcf/zcf_object.h"

namespace quorvel::test {

inline std::unique_ptr<server::ObjectCalls> StartObjectService(meta_object::MetaObjectService& service,
                                                               StoreApplication& application) {
  EXPECT_TRUE(service.Initialize());
  EXPECT_TRUE(zcf::RegisterZCFHandler(service.GetServer()));
  auto calls = std::make_unique<server::ObjectCalls>(service);
  application.objects = calls.get();
  return calls;
}

}  // namespace quorvel::test
