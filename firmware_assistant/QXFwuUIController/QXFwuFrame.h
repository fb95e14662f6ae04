#pragma once
// Frames as the updater's views give them: points, origin at the bottom left of the containing view, y
// growing upwards. Qt's widgets put the origin at the top left; these two functions are the one place the
// updater turns one into the other. Pure functions, any thread.
//
//     painter.drawImage(qtRect({15, bounds.height() - 400, 150, 70}, bounds.height()), logo);

#include <QRectF>

struct QXFwuFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const QXFwuFrame&) const = default;
};

// The Qt rectangle of a frame inside a container of the given height.
inline QRectF qtRect(const QXFwuFrame& frame, double containerHeight) {
    return {frame.x, containerHeight - frame.y - frame.height, frame.width, frame.height};
}

// The frame of a Qt rectangle inside a container of the given height.
inline QXFwuFrame frameOf(const QRectF& rect, double containerHeight) {
    return {rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}
