// A test on one open handle of the application's device family, with the
// context behind it at hand. A test that closes the handle itself sets
// handle to null.
#pragma once

#include <gtest/gtest.h>

#include <orvo/orvo.h>

#include "families.h"
#include "context.h"
#include "device_calls.h"

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = OrvoOpenByGuid(&APP_GUID);
        ASSERT_NE(handle, nullptr);
        context = devicecalls::ContextOf(handle);
    }
    void TearDown() override {
        if (handle != nullptr) {
            OrvoClose(handle);
        }
    }

    OrvoHandle handle = nullptr;
    orvo::DiscoveryContext *context = nullptr;
};
