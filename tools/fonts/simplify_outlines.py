"""Fewer outline points for a TrueType face, within a tolerance no reader
sees: each run of smooth quadratic segments becomes as few segments as keep
every point of the old outline within TOLERANCE_SHARE of the em of the new
one. Ruffle keeps a face's whole file in its memory, so points are memory;
AR PL UMing and UKai draw a stroke with twice the points of Zen Hei."""
import math
import multiprocessing

from fontTools.ttLib.tables._g_l_y_f import GlyphCoordinates

# How far the new outline may stray: 1/300 em, 0.07 px at 20 px and 0.33 px
# at 100 px, below what antialiasing shows.
TOLERANCE_SHARE = 1 / 300
# Where the outline turns by more than this, a corner stays.
CORNER_COS = math.cos(math.radians(12))
MAX_RUN = 12  # segments merged into one, at most
SAMPLES = 4  # points of each old segment checked


def _segments(points, on_curve):
    """A closed contour as (start, control or None, end) segments between
    on-curve points, the implied on-curve points made explicit."""
    count = len(points)
    if not any(on_curve):
        # All off-curve: every point between two is implied.
        return [(_mid(points[i - 1], points[i]), points[i], _mid(points[i], points[(i + 1) % count]))
                for i in range(count)]
    first = on_curve.index(True)
    order = points[first:] + points[:first]
    flags = on_curve[first:] + on_curve[:first]
    segments = []
    current = order[0]
    control = None
    for point, on in zip(order[1:] + order[:1], flags[1:] + flags[:1]):
        if on:
            segments.append((current, control, point))
            current, control = point, None
        elif control is None:
            control = point
        else:
            middle = _mid(control, point)
            segments.append((current, control, middle))
            current, control = middle, point
    return segments


def _mid(a, b):
    return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)


def _at(segment, t):
    start, control, end = segment
    if control is None:
        return (start[0] + (end[0] - start[0]) * t, start[1] + (end[1] - start[1]) * t)
    u = 1 - t
    return (u * u * start[0] + 2 * u * t * control[0] + t * t * end[0],
            u * u * start[1] + 2 * u * t * control[1] + t * t * end[1])


def _direction(a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = math.hypot(dx, dy)
    return (dx / length, dy / length) if length else None


def _tangents(segment):
    """The directions a segment leaves its start and reaches its end."""
    start, control, end = segment
    if control is None:
        d = _direction(start, end)
        return d, d
    return (_direction(start, control) or _direction(start, end),
            _direction(control, end) or _direction(start, end))


def _is_corner(before, after):
    incoming, outgoing = _tangents(before)[1], _tangents(after)[0]
    if incoming is None or outgoing is None:
        return True
    return incoming[0] * outgoing[0] + incoming[1] * outgoing[1] < CORNER_COS


def _distance_to_segment(point, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length2 = dx * dx + dy * dy
    t = 0 if not length2 else max(0, min(1, ((point[0] - a[0]) * dx + (point[1] - a[1]) * dy) / length2))
    return math.hypot(point[0] - a[0] - t * dx, point[1] - a[1] - t * dy)


def _fits(candidate, run, tolerance):
    """Whether every sampled point of the old run lies within tolerance of
    the candidate, met in order along it, and the candidate's own points lie
    within tolerance of the old run."""
    steps = 8 * len(run)
    line = [_at(candidate, i / steps) for i in range(steps + 1)]
    old = [_at(segment, i / SAMPLES) for segment in run for i in range(SAMPLES)] + [run[-1][2]]
    index = 0
    for point in old:
        best, best_index = None, index
        # Nearest piece of the candidate, no earlier than the last one met.
        for j in range(index, min(index + 3 * steps // len(run) + 2, steps)):
            d = _distance_to_segment(point, line[j], line[j + 1])
            if best is None or d < best:
                best, best_index = d, j
        if best is None or best > tolerance:
            return False
        index = best_index
    old_line = old
    for point in line[1:-1:2]:
        if min(_distance_to_segment(point, old_line[k], old_line[k + 1]) for k in range(len(old_line) - 1)) > tolerance:
            return False
    return True


def _intersection(p, d, q, e):
    """Where the line through p along d meets the one through q along e."""
    cross = d[0] * e[1] - d[1] * e[0]
    if abs(cross) < 1e-6:
        return None
    s = ((q[0] - p[0]) * e[1] - (q[1] - p[1]) * e[0]) / cross
    if s <= 0:
        return None
    return (p[0] + s * d[0], p[1] + s * d[1])


def _merged(run, tolerance):
    """One segment for the run, or None when none fits."""
    start, end = run[0][0], run[-1][2]
    if all(segment[1] is None for segment in run):
        candidate = (start, None, end)
    else:
        incoming, outgoing = _tangents(run[0])[0], _tangents(run[-1])[1]
        if incoming is None or outgoing is None:
            return None
        control = _intersection(start, incoming, end, outgoing)
        if control is None:
            return None
        candidate = (start, (round(control[0]), round(control[1])), end)
    return candidate if _fits(candidate, run, tolerance) else None


def _simplify_run(run, tolerance):
    """Each stretch of the run as one segment, as long as one fits."""
    out = []
    i = 0
    while i < len(run):
        best = run[i]
        j = i + 1
        while j < len(run) and j - i < MAX_RUN:
            merged = _merged(run[i:j + 1], tolerance)
            if merged is None:
                break
            best = merged
            j += 1
        out.append(best)
        i = j
    return out


def simplify_contour(points, on_curve, tolerance):
    """New (points, on-curve flags) for one closed contour."""
    segments = _segments([tuple(p) for p in points], list(on_curve))
    if len(segments) < 3:
        return points, on_curve
    corners = [i for i in range(len(segments)) if _is_corner(segments[i - 1], segments[i])]
    if not corners:
        corners = [0]
    simplified = []
    for k, first in enumerate(corners):
        last = corners[(k + 1) % len(corners)]
        run = segments[first:last] if last > first else segments[first:] + segments[:last]
        simplified.extend(_simplify_run(run, tolerance))
    return _points(simplified)


def _points(segments):
    """TrueType points for closed segments: an on-curve point that lies
    within a unit of the midpoint of its two controls is left implied."""
    points, on_curve = [], []
    count = len(segments)
    for i, (start, control, _) in enumerate(segments):
        before = segments[i - 1][1]
        anchor = (round(start[0]), round(start[1]))
        implied = (control is not None and before is not None and count > 2 and
                   math.hypot(*(anchor[k] - (before[k] + control[k]) / 2 for k in (0, 1))) <= 1)
        if not implied:
            points.append(anchor)
            on_curve.append(True)
        if control is not None:
            points.append((round(control[0]), round(control[1])))
            on_curve.append(False)
    return points, on_curve


def _simplified_glyph(job):
    """(points, flags, contour ends) of a glyph with fewer points."""
    coordinates, on_curve, ends, tolerance = job
    new_points, new_flags, new_ends = [], [], []
    start = 0
    for end in ends:
        points, flags = simplify_contour(coordinates[start:end + 1], on_curve[start:end + 1], tolerance)
        new_points.extend(points)
        new_flags.extend(flags)
        new_ends.append(len(new_points) - 1)
        start = end + 1
    return new_points, new_flags, new_ends


def simplify(font, tolerance_share=TOLERANCE_SHARE):
    """Every simple glyph of the face with fewer points, the glyphs shared
    out among the machine's processors."""
    glyf = font["glyf"]
    tolerance = font["head"].unitsPerEm * tolerance_share
    names = [name for name in font.getGlyphOrder() if glyf[name].numberOfContours > 0]
    jobs = [([tuple(p) for p in glyf[name].coordinates], [bool(f & 1) for f in glyf[name].flags],
             list(glyf[name].endPtsOfContours), tolerance) for name in names]
    with multiprocessing.Pool(min(6, multiprocessing.cpu_count())) as pool:
        results = pool.map(_simplified_glyph, jobs, chunksize=64)
    for name, (points, on_curve, ends) in zip(names, results):
        glyph = glyf[name]
        glyph.coordinates = GlyphCoordinates(points)
        glyph.flags = bytearray(1 if on else 0 for on in on_curve)
        glyph.endPtsOfContours = ends
        glyph.recalcBounds(glyf)
