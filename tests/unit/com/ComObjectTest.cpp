/*
 * Checks the object base on a small shape class. Each interface names its parent through Base, and
 * TSquare lists one interface from each of two chains. The first test expects As to reach every
 * listed interface and its ancestors, to refuse an unlisted one, and to give one IUnknown
 * identity. It also expects the module object count to rise for as long as the object lives. The
 * second test expects ComGuard to turn a thrown exception into E_FAIL plus error text, and expects
 * OleCheck to raise that text once and use it up.
 */
#include <gtest/gtest.h>

#include "com/ComObject.h"
#include "com/ErrorInfo.h"

namespace {

struct IShape : IUnknown {
    static constexpr GUID iid = MakeGuid("{11111111-0000-0000-0000-000000000001}");
    using Base = IUnknown;
    virtual HRESULT Area(std::int32_t* area) = 0;
};
// Declares no method of its own, and TSquare lists only this and IMarker, so the first test's
// query for IShape depends on Base being followed.
struct IShape2 : IShape {
    static constexpr GUID iid = MakeGuid("{11111111-0000-0000-0000-000000000002}");
    using Base = IShape;
};
struct IMarker : IUnknown {
    static constexpr GUID iid = MakeGuid("{11111111-0000-0000-0000-000000000003}");
    using Base = IUnknown;
};

class TSquare : public ComObject<IShape2, IMarker> {
public:
    explicit TSquare(int side) : m_side(side) {}
    HRESULT Area(std::int32_t* area) override {
        return ComGuard([&] {
            // A negative side is the failure path the second test drives; the exception must end
            // inside ComGuard and not cross the interface.
            if (m_side < 0)
                throw std::runtime_error("negative side");
            *area = m_side * m_side;
        });
    }

private:
    int m_side;
};

} // namespace

TEST(ComObject, AnswersListedInterfacesTheirBasesAndCountsObjects) {
    // The count is compared relative to its start, since other objects in the process may already
    // be alive.
    const long before = com::ModuleObjectCount();
    {
        ComPtr<IShape2> shape = MakeComObject<TSquare, IShape2>(3);
        EXPECT_EQ(com::ModuleObjectCount(), before + 1);
        // S_FALSE while the square exists: a live object keeps the module from unloading.
        EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);
        EXPECT_TRUE(shape.As<IShape>());
        EXPECT_TRUE(shape.As<IMarker>());
        EXPECT_TRUE(shape.As<IUnknown>());
        EXPECT_FALSE(shape.As<IErrorInfo>());
        // Identity: IUnknown from any interface is the same pointer.
        EXPECT_EQ(shape.As<IMarker>().As<IUnknown>().Get(), shape.As<IUnknown>().Get());
    }
    // Closing the scope released every reference, so the count is back where it began.
    EXPECT_EQ(com::ModuleObjectCount(), before);
}

TEST(ComObject, GuardTurnsExceptionIntoStatusAndOleCheckRaisesWithItsMessage) {
    ComPtr<IShape> shape = MakeComObject<TSquare, IShape>(-1);
    std::int32_t area = 0;
    const HRESULT hr = shape->Area(&area);
    EXPECT_EQ(hr, E_FAIL);
    try {
        OleCheck(hr);
        FAIL() << "OleCheck did not raise";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.code(), E_FAIL);
        EXPECT_STREQ(e.what(), "negative side");
    }
    // The information was taken: a later failure without any says its status.
    try {
        OleCheck(REGDB_E_CLASSNOTREG);
    } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), "Class not registered");
    }
}
