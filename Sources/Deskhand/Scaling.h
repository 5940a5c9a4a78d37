#pragma once

namespace corvane {

// A point in screen points (or, before mapping, in picture pixels).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// The size of the main display in whole screen points.
struct ScreenSize {
    int width = 0;
    int height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// A rectangle in screen points, relative to the main display's top-left.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// How a picture relates to the screen area it shows: the host's coordinates are picture pixels of a
// picture at most `maxWidth` wide, and are mapped back to screen points through this record.
struct Scaling {
    int width = 0;     // screen points of the captured area
    int height = 0;    // screen points of the captured area
    int maxWidth = 0;  // the widest picture asked for

    // Picture pixels per screen point; never above 1, a picture is never enlarged. A limit of zero or
    // below gives an empty picture, which the capturer refuses.
    double scale() const;
    // Picture size, rounded to the nearest pixel with halves away from zero.
    int stillWidth() const;
    int stillHeight() const;

    // Maps a picture pixel to a screen point inside the area (0…width − 1, 0…height − 1).
    Point toScreen(double x, double y) const;
    Point toScreen(Point picture) const { return toScreen(picture.x, picture.y); }

    bool operator==(const Scaling&) const = default;
};

}  // namespace corvane
