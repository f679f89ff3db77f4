// The projective transform behind the IR camera's calibration: the identity, the parallelogram
// (affine) shortcut, a true perspective case worked by hand, corners of random quadrilaterals
// mapped both ways, the order of concatenation, and what a degenerate quadrilateral gives.

#include "controllers/QRBPerspectiveTransform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace {

using Quad = std::array<QRBPoint, 4>;
constexpr Quad kUnitSquare = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

void expectNear(QRBPoint actual, QRBPoint expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

}  // namespace

TEST(PerspectiveTransformTest, TheIdentityAndTheUnitSquareLeaveEveryPointInPlace) {
    const QRBPerspectiveTransform identity;
    const auto square =
        QRBPerspectiveTransform::squareToQuad(kUnitSquare[0], kUnitSquare[1], kUnitSquare[2], kUnitSquare[3]);
    for (QRBPoint p : {QRBPoint{0, 0}, QRBPoint{0.25, 0.75}, QRBPoint{-3, 1e6}, QRBPoint{1, 1}}) {
        EXPECT_EQ(identity.transformPoint(p), p);
        EXPECT_EQ(square.transformPoint(p), p);
    }
    // The square is a parallelogram: the affine branch leaves no perspective row.
    EXPECT_EQ(square.m20, 0);
    EXPECT_EQ(square.m21, 0);
    EXPECT_EQ(square.m22, 1);
}

TEST(PerspectiveTransformTest, AParallelogramIsMappedAffinely) {
    // (0,0), (2,0), (2,1), (0,1): twice as wide.
    const auto wide = QRBPerspectiveTransform::squareToQuad({0, 0}, {2, 0}, {2, 1}, {0, 1});
    expectNear(wide.transformPoint({0.5, 0.5}), {1.0, 0.5}, 0, "centre");
    // A sheared one: its corners, and the centre onto the centre.
    const Quad sheared = {{{1, 1}, {3, 1}, {4, 2}, {2, 2}}};
    const auto shear = QRBPerspectiveTransform::squareToQuad(sheared[0], sheared[1], sheared[2], sheared[3]);
    EXPECT_EQ(shear.m20, 0);
    EXPECT_EQ(shear.m21, 0);
    for (size_t k = 0; k < 4; ++k) expectNear(shear.transformPoint(kUnitSquare[k]), sheared[k], 1e-12, "corner");
    expectNear(shear.transformPoint({0.5, 0.5}), {2.5, 1.5}, 1e-12, "centre");
}

TEST(PerspectiveTransformTest, ATrapezoidForeshortensItsFarSide) {
    // The far edge (y = 1) is half as wide as the near one: the square's middle row lands nearer
    // the far edge than half way, as a camera sees a tilted screen.
    const auto trapezoid = QRBPerspectiveTransform::squareToQuad({0, 0}, {4, 0}, {3, 2}, {1, 2});
    // Worked by hand: m21 = 1, m11 = 4, so w = 1.5 and y = 2 / 1.5 at the centre.
    EXPECT_EQ(trapezoid.m21, 1);
    const QRBPoint centre = trapezoid.transformPoint({0.5, 0.5});
    EXPECT_NEAR(centre.x, 2.0, 1e-12);
    EXPECT_NEAR(centre.y, 4.0 / 3.0, 1e-12);
}

TEST(PerspectiveTransformTest, CornersOfRandomQuadrilateralsMapBothWays) {
    std::mt19937_64 random(44);
    // Corners near those of a square, each moved by less than a third of its side: the
    // quadrilateral stays convex, so no three corners are on a line.
    auto quad = [&](double side, double ox, double oy) {
        std::uniform_real_distribution<double> jitter(-side / 3.5, side / 3.5);
        Quad q;
        for (size_t k = 0; k < 4; ++k)
            q[k] = {ox + kUnitSquare[k].x * side + jitter(random), oy + kUnitSquare[k].y * side + jitter(random)};
        return q;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const Quad source = quad(1.0, 0.0, 0.0);
        const Quad target = quad(0.8, 0.1, 0.1);
        const auto toSquare =
            QRBPerspectiveTransform::quadToSquareTransform(source[0], source[1], source[2], source[3]);
        const auto fromSquare = QRBPerspectiveTransform::squareToQuad(source[0], source[1], source[2], source[3]);
        const auto forward = QRBPerspectiveTransform::quadToQuadTransform(source[0], source[1], source[2], source[3],
                                                                          target[0], target[1], target[2], target[3]);
        const auto backward = QRBPerspectiveTransform::quadToQuadTransform(target[0], target[1], target[2], target[3],
                                                                           source[0], source[1], source[2], source[3]);
        for (size_t k = 0; k < 4; ++k) {
            expectNear(toSquare.transformPoint(source[k]), kUnitSquare[k], 1e-9, "quad to square");
            expectNear(fromSquare.transformPoint(kUnitSquare[k]), source[k], 1e-9, "square to quad");
            expectNear(forward.transformPoint(source[k]), target[k], 1e-9, "quad to quad");
            expectNear(backward.transformPoint(target[k]), source[k], 1e-9, "and back");
        }
        EXPECT_TRUE(forward.mapsOnto(source, target, 1e-9));
        EXPECT_FALSE(forward.mapsOnto(target, source, 1e-9)) << "not the same quadrilaterals";
    }
}

TEST(PerspectiveTransformTest, ConcatenationAppliesTheReceiverFirst) {
    const QRBPerspectiveTransform shift(1, 0, 1, 0, 1, 0, 0, 0, 1);  // x + 1
    const QRBPerspectiveTransform twice(2, 0, 0, 0, 2, 0, 0, 0, 1);  // 2 x
    EXPECT_EQ(shift.concatenate(twice).transformPoint({1, 1}), (QRBPoint{4, 2}));
    EXPECT_EQ(twice.concatenate(shift).transformPoint({1, 1}), (QRBPoint{3, 2}));
    // The receiver and the argument are left as they were.
    EXPECT_EQ(shift.transformPoint({0, 0}), (QRBPoint{1, 0}));
    EXPECT_EQ(twice.transformPoint({1, 1}), (QRBPoint{2, 2}));
}

TEST(PerspectiveTransformTest, TheAdjointUndoesTheTransformUpToScale) {
    const auto t = QRBPerspectiveTransform::squareToQuad({0.1, 0.2}, {0.9, 0.1}, {0.8, 0.95}, {0.15, 0.7});
    const auto adjoint = t.makeAdjoint();
    for (QRBPoint p : {QRBPoint{0.3, 0.4}, QRBPoint{0.9, 0.05}})
        expectNear(adjoint.transformPoint(t.transformPoint(p)), p, 1e-12, "round trip");
    // The receiver is unchanged.
    EXPECT_NE(t.m00, adjoint.m00);
    EXPECT_EQ(t.m02, 0.1);
}

TEST(PerspectiveTransformTest, DegenerateQuadrilateralsGiveTransformsThatCanBeToldApart) {
    // Three corners on a line: the determinant is 0 and the coefficients infinite.
    const auto line = QRBPerspectiveTransform::squareToQuad({0, 0}, {1, 0}, {1, 1}, {1, 2});
    EXPECT_FALSE(line.isFinite());
    // Four equal corners (an IR source that never moved): finite coefficients, but every point
    // maps to 0 / 0.
    const QRBPoint p{0.5, 0.5};
    const auto still = QRBPerspectiveTransform::quadToQuadTransform(p, p, p, p, kUnitSquare[0], kUnitSquare[1],
                                                                    kUnitSquare[2], kUnitSquare[3]);
    EXPECT_TRUE(still.isFinite());
    EXPECT_TRUE(std::isnan(still.transformPoint(p).x));
    EXPECT_FALSE(still.mapsOnto({p, p, p, p}, kUnitSquare, 1e-3));
}
