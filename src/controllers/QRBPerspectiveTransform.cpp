#include "controllers/QRBPerspectiveTransform.h"

#include <cmath>

QRBPerspectiveTransform QRBPerspectiveTransform::squareToQuad(QRBPoint p0, QRBPoint p1, QRBPoint p2, QRBPoint p3) {
    QRBPerspectiveTransform t;
    t.m22 = 1;
    const double dx3 = p0.x - p1.x + p2.x - p3.x;
    const double dy3 = p0.y - p1.y + p2.y - p3.y;
    if (dx3 == 0 && dy3 == 0) {
        // A parallelogram: no perspective, and the general formula's determinant could be 0.
        t.m00 = p1.x - p0.x;
        t.m01 = p2.x - p1.x;
        t.m02 = p0.x;
        t.m10 = p1.y - p0.y;
        t.m11 = p2.y - p1.y;
        t.m12 = p0.y;
        t.m20 = 0;
        t.m21 = 0;
        return t;
    }
    const double dx1 = p1.x - p2.x, dy1 = p1.y - p2.y;
    const double dx2 = p3.x - p2.x, dy2 = p3.y - p2.y;
    // Three corners on a line make this infinite; the callers check the result.
    const double invdet = 1.0 / (dx1 * dy2 - dy1 * dx2);
    t.m20 = (dx3 * dy2 - dx2 * dy3) * invdet;
    t.m21 = (dx1 * dy3 - dy1 * dx3) * invdet;
    t.m00 = p1.x - p0.x + t.m20 * p1.x;
    t.m01 = p3.x - p0.x + t.m21 * p3.x;
    t.m02 = p0.x;
    t.m10 = p1.y - p0.y + t.m20 * p1.y;
    t.m11 = p3.y - p0.y + t.m21 * p3.y;
    t.m12 = p0.y;
    return t;
}

QRBPerspectiveTransform QRBPerspectiveTransform::quadToSquareTransform(QRBPoint p0, QRBPoint p1, QRBPoint p2,
                                                                       QRBPoint p3) {
    return squareToQuad(p0, p1, p2, p3).makeAdjoint();
}

QRBPerspectiveTransform QRBPerspectiveTransform::quadToQuadTransform(QRBPoint p0, QRBPoint p1, QRBPoint p2, QRBPoint p3,
                                                                     QRBPoint projectedPoint0, QRBPoint projectedPoint1,
                                                                     QRBPoint projectedPoint2,
                                                                     QRBPoint projectedPoint3) {
    const auto toSquare = quadToSquareTransform(p0, p1, p2, p3);
    const auto fromSquare = squareToQuad(projectedPoint0, projectedPoint1, projectedPoint2, projectedPoint3);
    return toSquare.concatenate(fromSquare);
}

QRBPerspectiveTransform QRBPerspectiveTransform::makeAdjoint() const {
    return {m11 * m22 - m21 * m12, m21 * m02 - m22 * m01, m12 * m01 - m11 * m02,
            m20 * m12 - m22 * m10, m00 * m22 - m20 * m02, m10 * m02 - m12 * m00,
            m21 * m10 - m20 * m11, m20 * m01 - m21 * m00, m00 * m11 - m10 * m01};
}

QRBPerspectiveTransform QRBPerspectiveTransform::concatenate(const QRBPerspectiveTransform& other) const {
    const double s[3][3] = {{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}};
    const double o[3][3] = {
        {other.m00, other.m01, other.m02}, {other.m10, other.m11, other.m12}, {other.m20, other.m21, other.m22}};
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = o[i][0] * s[0][j] + o[i][1] * s[1][j] + o[i][2] * s[2][j];
    return {r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]};
}

QRBPoint QRBPerspectiveTransform::transformPoint(QRBPoint p) const {
    const double w = m20 * p.x + m21 * p.y + m22;
    return {(m00 * p.x + m01 * p.y + m02) / w, (m10 * p.x + m11 * p.y + m12) / w};
}

bool QRBPerspectiveTransform::isFinite() const {
    for (double v : {m00, m01, m02, m10, m11, m12, m20, m21, m22})
        if (!std::isfinite(v)) return false;
    return true;
}

bool QRBPerspectiveTransform::mapsOnto(const std::array<QRBPoint, 4>& from, const std::array<QRBPoint, 4>& to,
                                       double tolerance) const {
    if (!isFinite()) return false;
    for (size_t k = 0; k < from.size(); ++k) {
        const QRBPoint p = transformPoint(from[k]);
        // Written so that a NaN fails too.
        if (!(std::fabs(p.x - to[k].x) <= tolerance && std::fabs(p.y - to[k].y) <= tolerance)) return false;
    }
    return true;
}
