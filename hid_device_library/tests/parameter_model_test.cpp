// The tagged value: storage by kind, replacement by the setters and release.

#include "QXParameterModel.h"

#include <gtest/gtest.h>

// Stores one value of each kind in a tagged object and checks type, size and content after every
// setter. A setter releases the block it replaces, but a plain copy shares its block with the
// original, so exactly one of the copies may be released.
TEST(c_object, SettersStoreEachKindAndReplaceThePreviousStorage) {
    c_object value;
    value.c_object_SetBoolValue(true);
    EXPECT_EQ(value.type, k_objectBool);
    EXPECT_EQ(value.size, 1u);
    EXPECT_TRUE(value.boolValue());

    value.c_object_SetByteValue(0xAB);
    EXPECT_EQ(value.type, k_objectByte);
    EXPECT_EQ(value.byteValue(), 0xAB);

    value.c_object_SetIntValue(-7);
    EXPECT_EQ(value.type, k_objectInt);
    EXPECT_EQ(value.size, 4u);
    EXPECT_EQ(value.intValue(), -7);

    value.c_object_SetStringValue("caller");
    EXPECT_EQ(value.type, k_objectString);
    // The size counts the six characters without a terminator.
    EXPECT_EQ(value.size, 6u);
    EXPECT_EQ(*value.stringValue(), "caller");

    const std::uint8_t bytes[] = {1, 2, 3};
    value.c_object_SetArrayValue(bytes, sizeof bytes);
    EXPECT_EQ(value.type, k_objectByteArray);
    ASSERT_EQ(value.size, 3u);
    EXPECT_EQ(value.bytes()[2], 3);

    value.c_object_deleteObject();  // LeakSanitizer checks that every replaced block was released
    EXPECT_EQ(value.value, nullptr);
}

TEST(c_object, EmptyArrayAndRepeatedReleaseAreHarmless) {
    c_object value;
    value.c_object_deleteObject();
    EXPECT_EQ(value.type, k_objectNone);

    // Null is accepted together with length 0, and the object still becomes a byte array.
    value.c_object_SetArrayValue(nullptr, 0);
    EXPECT_EQ(value.type, k_objectByteArray);
    EXPECT_EQ(value.size, 0u);
    value.c_object_deleteObject();
    // The first release resets value, type and size, which is what makes a second one harmless.
    value.c_object_deleteObject();
    EXPECT_EQ(value.value, nullptr);
    EXPECT_EQ(value.type, k_objectNone);
    EXPECT_EQ(value.size, 0u);
}

TEST(c_object, CopiesShareTheStorage) {
    c_object original("text");
    c_object copy = original;
    // The same pointer in both: copying duplicates the tag and the address, not the block.
    EXPECT_EQ(copy.value, original.value);
    t_parameterValue parameter{42, copy};
    EXPECT_EQ(*parameter.value.stringValue(), "text");
    original.c_object_deleteObject();  // the one release of the shared block
}
