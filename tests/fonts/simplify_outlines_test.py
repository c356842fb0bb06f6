#!/usr/bin/python3
"""Outlines with fewer points keep their shape within the tolerance and
their corners."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tools/fonts"))
import simplify_outlines  # noqa: E402

TOLERANCE = 3.4  # 1/300 of a 1024-unit em


def circle(points, radius=400):
    """A circle as TrueType quadratic points, alternately on and off the curve."""
    coordinates, on_curve = [], []
    for i in range(points):
        angle = 2 * math.pi * i / points
        # An off-curve control sits farther out, where the tangents meet.
        r = radius if i % 2 == 0 else radius / math.cos(2 * math.pi / points)
        coordinates.append((round(500 + r * math.cos(angle)), round(500 + r * math.sin(angle))))
        on_curve.append(i % 2 == 0)
    return coordinates, on_curve


def outline(points, on_curve, steps=16):
    """Points along the closed contour."""
    segments = simplify_outlines._segments(points, on_curve)
    return [simplify_outlines._at(segment, i / steps) for segment in segments for i in range(steps)]


def distance_to(point, line):
    return min(simplify_outlines._distance_to_segment(point, a, b) for a, b in zip(line, line[1:] + line[:1]))


class SimplifyOutlinesTest(unittest.TestCase):
    def test_a_finely_drawn_curve_loses_points_and_stays_within_the_tolerance(self):
        points, on_curve = circle(96)
        new_points, new_on_curve = simplify_outlines.simplify_contour(points, on_curve, TOLERANCE)
        self.assertLess(len(new_points), len(points) / 2)
        old, new = outline(points, on_curve), outline(new_points, new_on_curve)
        # Rounding the new points to units adds up to a unit.
        self.assertLessEqual(max(distance_to(p, new) for p in old), TOLERANCE + 1)
        self.assertLessEqual(max(distance_to(p, old) for p in new), TOLERANCE + 1)

    def test_corners_and_straight_edges_stay(self):
        square = [(0, 0), (0, 500), (0, 1000), (1000, 1000), (1000, 0)]
        new_points, new_on_curve = simplify_outlines.simplify_contour(square, [True] * 5, TOLERANCE)
        self.assertEqual(sorted(new_points), [(0, 0), (0, 1000), (1000, 0), (1000, 1000)])
        self.assertTrue(all(new_on_curve))

    def test_a_wave_no_one_segment_follows_keeps_its_points(self):
        # Arcs up, down and up, joined smoothly: no segment can stand for two.
        wave = [(0, 0), (100, 300), (200, 0), (300, -200), (400, 0), (500, 300), (600, 0), (600, -500)]
        flags = [True, False, True, False, True, False, True, True]
        new_points, new_on_curve = simplify_outlines.simplify_contour(wave, flags, TOLERANCE)
        self.assertEqual((new_points, new_on_curve), (wave, flags))

    def test_an_on_curve_point_between_its_controls_midway_is_left_implied(self):
        wave = [(0, 0), (100, 300), (200, 0), (300, -300), (400, 0), (400, -500)]
        flags = [True, False, True, False, True, True]
        new_points, new_on_curve = simplify_outlines.simplify_contour(wave, flags, TOLERANCE)
        self.assertNotIn((200, 0), new_points)
        self.assertEqual(outline(new_points, new_on_curve), outline(wave, flags))


if __name__ == "__main__":
    unittest.main()
