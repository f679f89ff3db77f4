#pragma once
// A projective transform of the plane (a 3 x 3 matrix acting on homogeneous coordinates). The IR
// camera sees the screen as an arbitrary quadrilateral, tilted and foreshortened; mapping those
// four corners onto the screen's own corners takes a projection, not an affine map.
//
// A point (x, y) maps to ((m00 x + m01 y + m02) / w, (m10 x + m11 y + m12) / w) with
// w = m20 x + m21 y + m22. Where w is 0 the result is infinite or not a number: callers that
// take points from a device check the result (isFinite, mapsOnto) before they trust it.

#include <array>

struct QRBPoint {
    double x = 0;
    double y = 0;
    bool operator==(const QRBPoint&) const = default;
};

class QRBPerspectiveTransform {
public:
    // The identity.
    QRBPerspectiveTransform() = default;
    QRBPerspectiveTransform(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                            double m21, double m22)
        : m00(m00), m01(m01), m02(m02), m10(m10), m11(m11), m12(m12), m20(m20), m21(m21), m22(m22) {}

    // Maps the unit square's corners (0,0), (1,0), (1,1), (0,1) onto p0, p1, p2, p3 in that order.
    static QRBPerspectiveTransform squareToQuad(QRBPoint p0, QRBPoint p1, QRBPoint p2, QRBPoint p3);
    // Maps p0 ... p3 back onto the unit square's corners: the adjoint of squareToQuad, equal to its
    // inverse up to a common factor that the division by w removes.
    static QRBPerspectiveTransform quadToSquareTransform(QRBPoint p0, QRBPoint p1, QRBPoint p2, QRBPoint p3);
    // Maps source point k onto destination point k.
    static QRBPerspectiveTransform quadToQuadTransform(QRBPoint p0, QRBPoint p1, QRBPoint p2, QRBPoint p3,
                                                       QRBPoint projectedPoint0, QRBPoint projectedPoint1,
                                                       QRBPoint projectedPoint2, QRBPoint projectedPoint3);

    // The transposed matrix of cofactors; this transform is unchanged.
    QRBPerspectiveTransform makeAdjoint() const;
    // other x this: applying the result is applying this transform first, then `other`.
    QRBPerspectiveTransform concatenate(const QRBPerspectiveTransform& other) const;
    QRBPoint transformPoint(QRBPoint p) const;

    // Every coefficient is a finite number.
    bool isFinite() const;
    // Each from[k] lands on to[k] within `tolerance` in both coordinates (and finite).
    bool mapsOnto(const std::array<QRBPoint, 4>& from, const std::array<QRBPoint, 4>& to, double tolerance) const;

    double m00 = 1, m01 = 0, m02 = 0;
    double m10 = 0, m11 = 1, m12 = 0;
    double m20 = 0, m21 = 0, m22 = 1;
};
