// The live-object registry and the per-device object sets: a handle is
// accepted only while it is listed and only for the kind it was listed with.
#include <gtest/gtest.h>
#include <vector>
#include "heap_fixture.h"
#include "util/live_objects.h"

namespace
{

// An object with its registry link inside it. The link and the handle are passed separately when
// listing, and unlisting takes just the link. The body supplies an address inside the object that
// is not its handle.
struct Listed {
    DrvLiveObject link;
    uint64_t body[3];
};

TEST(LiveObjects, AHandleIsLiveOnlyWhileListedAndOnlyForItsKind)
{
    Listed adapter = {}, device = {};
    // The registry is not created by the test and may already hold objects, so later checks
    // compare against these starting counts.
    const uint32_t adapters = drvLiveCount(kLiveAdapter), devices = drvLiveCount(kLiveDevice);
    EXPECT_FALSE(drvIsLive(&adapter, kLiveAdapter));
    drvListLive(&adapter.link, &adapter, kLiveAdapter);
    drvListLive(&device.link, &device, kLiveDevice);
    EXPECT_TRUE(drvIsLive(&adapter, kLiveAdapter));
    EXPECT_FALSE(drvIsLive(&adapter, kLiveDevice)); // listed, but as an adapter
    EXPECT_TRUE(drvIsLive(&device, kLiveDevice));
    EXPECT_FALSE(drvIsLive(&device, kLiveAdapter));
    EXPECT_FALSE(drvIsLive(nullptr, kLiveAdapter));
    EXPECT_FALSE(drvIsLive(&adapter.body[1], kLiveAdapter)); // inside, but not the object
    EXPECT_EQ(drvLiveCount(kLiveAdapter), adapters + 1);
    EXPECT_EQ(drvLiveCount(kLiveDevice), devices + 1);
    drvUnlistLive(&adapter.link);
    EXPECT_FALSE(drvIsLive(&adapter, kLiveAdapter));
    EXPECT_TRUE(drvIsLive(&device, kLiveDevice));
    drvUnlistLive(&adapter.link); // a second unlisting changes nothing
    drvUnlistLive(&device.link);
    EXPECT_FALSE(drvIsLive(&device, kLiveDevice));
    // If the repeated unlisting had been counted, this would be one below the starting count.
    EXPECT_EQ(drvLiveCount(kLiveAdapter), adapters);
    EXPECT_EQ(drvLiveCount(kLiveDevice), devices);
}

TEST(LiveObjects, ManyObjectsSharingBucketsUnlistInAnyOrder)
{
    // Sized once and not resized while the objects are listed, so their links and handles keep
    // their addresses.
    std::vector<Listed> objects(1000);
    const uint32_t before = drvLiveCount(kLiveDevice);
    for (Listed &o : objects)
        drvListLive(&o.link, &o, kLiveDevice);
    EXPECT_EQ(drvLiveCount(kLiveDevice), before + 1000);
    for (size_t i = 0; i < objects.size(); i += 2) // every other one: chain middles and heads
        drvUnlistLive(&objects[i].link);
    for (size_t i = 0; i < objects.size(); i++)
        EXPECT_EQ(drvIsLive(&objects[i], kLiveDevice), i % 2 == 1) << i;
    for (size_t i = 1; i < objects.size(); i += 2)
        drvUnlistLive(&objects[i].link);
    EXPECT_EQ(drvLiveCount(kLiveDevice), before);
}

// Gives the set tests the private heap, so that teardown fails if a set leaves a block on it.
class ObjectSetTest : public PrivateHeapTest
{
};

TEST_F(ObjectSetTest, FindsEachHandleByKindThroughGrowthAndRemoval)
{
    // A zeroed set is a valid empty one: it needs no create call and answers queries before the
    // first insert.
    DrvObjectSet set = {};
    std::vector<uint64_t> objects(100);
    EXPECT_FALSE(drvSetHas(&set, &objects[0], kObjectResource));
    EXPECT_EQ(drvSetAny(&set, kObjectResource), nullptr);
    EXPECT_FALSE(drvSetInsert(&set, nullptr, kObjectResource));
    // Multiples of 3 from 0 to 99 get kind 2, which makes 34 of them and leaves 66 resources.
    for (size_t i = 0; i < objects.size(); i++)
        ASSERT_TRUE(drvSetInsert(&set, &objects[i], i % 3 == 0 ? 2u : kObjectResource));
    EXPECT_GE(set.capacity, 200u);                                 // grown, at most half full
    EXPECT_TRUE(drvSetInsert(&set, &objects[1], kObjectResource)); // already there: still one
    EXPECT_EQ(set.count, 100u);
    EXPECT_EQ(drvSetCount(&set, 2), 34u);
    EXPECT_EQ(drvSetCount(&set, kObjectResource), 66u);
    for (size_t i = 0; i < objects.size(); i++) {
        const uint32_t kind = i % 3 == 0 ? 2u : kObjectResource;
        EXPECT_TRUE(drvSetHas(&set, &objects[i], kind)) << i;
        EXPECT_FALSE(drvSetHas(&set, &objects[i], kind == 2 ? kObjectResource : 2u)) << i;
    }
    for (size_t i = 0; i < objects.size(); i += 2)
        drvSetRemove(&set, &objects[i]);
    drvSetRemove(&set, &objects[0]); // already removed
    EXPECT_EQ(set.count, 50u);
    for (size_t i = 0; i < objects.size(); i++)
        EXPECT_EQ(drvSetHas(&set, &objects[i], i % 3 == 0 ? 2u : kObjectResource), i % 2 == 1) << i;
    const void *any = drvSetAny(&set, 2);
    ASSERT_NE(any, nullptr);
    // The set may return any survivor of kind 2, so the check is on its index: a multiple of 3
    // that is also odd, such as 3 or 9.
    const size_t at = static_cast<const uint64_t *>(any) - objects.data();
    EXPECT_TRUE(at % 3 == 0 && at % 2 == 1) << at;
    // Handles 0, 6, 12 and so on had kind 2 before and come back as resources, so a handle must
    // answer to the kind of its latest insert.
    for (size_t i = 0; i < objects.size(); i += 2) // back into removed slots
        ASSERT_TRUE(drvSetInsert(&set, &objects[i], kObjectResource));
    EXPECT_EQ(set.count, 100u);
    for (size_t i = 0; i < objects.size(); i += 2)
        EXPECT_TRUE(drvSetHas(&set, &objects[i], kObjectResource)) << i;
    // Destroying takes the set back to capacity 0, where a lookup must still report a miss.
    drvSetDestroy(&set);
    EXPECT_EQ(set.capacity, 0u);
    EXPECT_FALSE(drvSetHas(&set, &objects[1], kObjectResource));
}

} // namespace
