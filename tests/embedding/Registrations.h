// What a program does first, as both of ours do: the layers below reach the
// ones above through what these register. Included once by each embedding
// test, a program of its own.
#pragma once

#include <gtest/gtest.h>

#include "devices/DeviceHooks.h"
#include "expression/LanguageHooks.h"
#include "mix/MixHooks.h"
#include "services/ServiceHooks.h"

namespace {

class Registrations : public ::testing::Environment {
public:
    void SetUp() override {
        Quillwater::registerExpressionHooks();
        Quillwater::registerMixHooks();
        registerServiceHooks();
        Quillwater::registerDeviceHooks();
    }
};
const auto* registrations = ::testing::AddGlobalTestEnvironment(new Registrations);

}  // namespace
