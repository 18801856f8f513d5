/*
 * Builds kelvane-tune's HTML report and the configuration text that reruns a row. TuneReport is
 * made after the search has run: the rows it shows are best_per_radius(), one per radius, and the
 * pick's index is computed from where the pick lies in rows(). write() first draws one picture per
 * shown row on a single plane projection and then writes the page, which page() assembles in this
 * order: summary, warnings, one figure per scale, the k-distance curve as inline SVG, and the
 * ranked table.
 */
#include "TuneReport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "ClusteringOutputFile.h"
#include "KDistance.h"
#include "Messages.h"
#include "PlaneProjection.h"
#include "ScatterPlot.h"
#include "Utils.h"

namespace kelvane
{

namespace
{

// The pick index when no row is eligible.
constexpr size_t no_row = SIZE_MAX;

// Output longer than the 64-character buffer is truncated by snprintf.
std::string fixed(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// An empty path stays empty. Otherwise the absolute form is used, unless it contains a space or
// '=', in which case the path is kept as it was given.
std::string portable_path(const std::string& path)
{
    if (path.empty()) return path;
    const std::string absolute = std::filesystem::absolute(path).string();
    return absolute.find_first_of(" =") == std::string::npos ? absolute : path;
}

// Radius 0.5, ceiling 0.85, descent 0.05 without noise threshold gives "RADIUS 0.5, DETAIL_CEILING
// 0.85, DESCENT_LIMIT 0.05, no post-processing".
std::string parameters_text(const GridRow& row)
{
    return "RADIUS " + fixed("%.6g", row.radius) + ", DETAIL_CEILING " + fixed("%g", row.detail_ceiling) +
           ", DESCENT_LIMIT " + fixed("%g", row.descent_limit) + ", " +
           (row.noise_threshold ? "NOISE_THRESHOLD " + fixed("%g", *row.noise_threshold) : "no post-processing");
}

// A share as a percentage with one decimal.
std::string percent(double share)
{
    // 0.1234 gives "12.3 %".
    return fixed("%.1f", 100.0 * share) + " %";
}

const char* const kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#282828;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    ".warning{background:#fff4d6;border-left:4px solid #f3a600;padding:.5em .8em}"
    ".scales{display:flex;flex-wrap:wrap;gap:1.5em}"
    "figure{margin:0;border:1px solid #ccc;padding:.6em}figure.pick{border:3px solid #0067a5}"
    "figure img{display:block}figcaption{font-weight:bold;margin:.4em 0}"
    "table.figures td{padding:0 .8em 0 0}"
    "pre{background:#f4f4f4;padding:.5em;overflow-x:auto}"
    ".badge{background:#0067a5;color:#fff;padding:0 .4em;border-radius:3px}"
    "svg text{font-size:12px;font-family:sans-serif}";

}  // namespace

// The values are written with utils::shortest_round_trip rather than the %g forms of
// parameters_text. A row without a noise threshold writes no NOISE_THRESHOLD line at all.
std::string tuned_configuration(const TunedRun& run, const GridRow& row)
{
    std::string text = "DATA_FILE=" + portable_path(run.data_file) + "\n";
    text += "OUTPUT_FOLDER=" + portable_path(run.output_folder) + "\n";
    text += "RADIUS=" + utils::shortest_round_trip(row.radius) + "\n";
    text += "DETAIL_CEILING=" + utils::shortest_round_trip(row.detail_ceiling) + "\n";
    text += "DESCENT_LIMIT=" + utils::shortest_round_trip(row.descent_limit) + "\n";
    if (row.noise_threshold) text += "NOISE_THRESHOLD=" + utils::shortest_round_trip(*row.noise_threshold) + "\n";
    text += "FIXED_SEED=" + std::to_string(run.seed) + "\n";
    text += "NUM_THREADS=" + std::to_string(run.num_threads) + "\n";
    return text;
}

// The five characters with a meaning in HTML text or quoted attribute values become entities;
// every other byte is copied as it is.
std::string html_escape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
        switch (c)
        {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    return escaped;
}

// The shown rows are computed once here, so the pictures and the page list the same rows. The
// pointer difference is a valid index because pick() points into rows().
TuneReport::TuneReport(ParameterSearch& search, const ReportInput& input, const std::vector<int>* pick_labels)
    : _search(search), _input(input), _pick_labels(pick_labels), _shown(search.best_per_radius()), _pick(no_row)
{
    const GridRow* best = search.pick();
    if (best != nullptr) _pick = static_cast<size_t>(best - search.rows().data());
}

// The first shown row, index 0, gives "scale_1.png".
std::string TuneReport::picture_name(size_t shown)
{
    return "scale_" + std::to_string(shown + 1) + ".png";
}

// Each shown row other than the pick is labelled in full through label_row(), which frees the
// covers of other radii first. The first picture that fails to write ends the call with false,
// leaving the pictures already written in place, and the page is written only after all of them.
bool TuneReport::write(const std::string& folder, RunReport& report)
{
    const std::vector<double> plane =
        PlaneProjection::project(_input.positions, _input.n, _input.position_dimensions);
    const ScatterPlot scatter(kPictureSide, "");
    for (size_t s = 0; s < _shown.size(); ++s)
    {
        const size_t row = _shown[s];
        // The given labels are reused only for the pick's own row, and only when they were passed
        // in.
        const PngImage image = row == _pick && _pick_labels != nullptr
                                   ? scatter.draw_plane(plane, *_pick_labels)
                                   : scatter.draw_plane(plane, _search.label_row(row).labels);
        if (!image.write(folder + "/" + picture_name(s), report)) return false;
    }
    ClusteringOutputFile file(folder + "/" + kPageName, "report", MessageStream::error, report);
    if (!file.is_open()) return false;
    file.write(page());
    return file.commit();
}

std::string TuneReport::page() const
{
    const std::string title = "kelvane-tune report: " + _input.source;
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       html_escape(title) + "</title>\n<style>" + kStyle + "figure{width:" +
                       std::to_string(kPictureSide) + "px}</style>\n</head>\n<body>\n";
    html += "<h1>" + html_escape(title) + "</h1>\n";
    html += "<p>" + html_escape(std::to_string(_input.n) + " points of " + std::to_string(_input.d) +
                                " dimensions; " + std::to_string(_search.rows().size()) + " combinations labelled under " +
                                std::to_string(_search.seeds().size()) + " seed(s), measured on " +
                                std::to_string(_search.sample_size()) + " points.") +
            "</p>\n";
    if (_pick != no_row)
        html += "<p>" + html_escape("The pick: " + parameters_text(_search.rows()[_pick]) + " (framed in blue below).") +
                "</p>\n";
    if (!_input.note.empty()) html += "<p>" + html_escape(_input.note) + "</p>\n";
    html += "<p><a href=\"#scales\">Scales</a> · <a href=\"#k-distances\">k-distance curve</a> · <a "
            "href=\"#table\">table</a></p>\n";
    // pick_warnings() is empty without a pick.
    for (const std::string& warning : _search.pick_warnings())
        html += "<p class=\"warning\">Warning: " + html_escape(warning) + "</p>\n";
    html += "<h2 id=\"scales\">Scales: the best combination of each radius</h2>\n";
    // No shown row means no eligible row. The scales container is opened only when there are rows
    // to show, and closed after the figures.
    if (_shown.empty())
        html += "<p>No combination gives 2 clusters of at least 1 % of the points each.</p>\n";
    else
        html += "<p>" +
                html_escape("Each picture shows a full labelling as kelvane-plot draws it (noise in grey). The "
                            "figures beside it are those of the table, measured on the sample; the configuration "
                            "file runs it with kelvane.") +
                "</p>\n<div class=\"scales\">\n";
    for (size_t s = 0; s < _shown.size(); ++s) html += scale_section(s);
    if (!_shown.empty()) html += "</div>\n";
    html += k_distance_curve();
    html += table_section();
    html += "</body>\n</html>\n";
    return html;
}

std::string TuneReport::scale_section(size_t shown) const
{
    const size_t index = _shown[shown];
    const GridRow& row = _search.rows()[index];
    const bool pick = index == _pick;
    const std::string side = std::to_string(kPictureSide);
    std::string html = std::string("<figure") + (pick ? " class=\"pick\"" : "") + ">\n<figcaption>" +
                       (pick ? "<span class=\"badge\">the pick</span> " : "") + html_escape(parameters_text(row)) +
                       "</figcaption>\n";
    html += "<img src=\"" + picture_name(shown) + "\" width=\"" + side + "\" height=\"" + side + "\" alt=\"" +
            html_escape("clusters at " + parameters_text(row)) + "\">\n";
    auto figure = [](const std::string& name, const std::string& value)
    { return "<tr><td>" + html_escape(name) + "</td><td>" + html_escape(value) + "</td></tr>\n"; };
    html += "<table class=\"figures\">\n";
    html += figure("clusters", std::to_string(row.num_clusters) + " (" + std::to_string(row.num_large) +
                                   " of at least 1 % of the points)");
    html += figure("noise", percent(row.noise_share));
    html += figure("largest cluster", percent(row.largest_share));
    // A NaN agreement means the search ran with one seed.
    html += figure("seed agreement", std::isnan(row.seed_agreement)
                                         ? std::string("one seed only")
                                         : fixed("%.4f", row.seed_agreement) +
                                               (row.reproducible() ? "" : "; its clusters do not all recur"));
    html += "</table>\n<pre>" + html_escape(tuned_configuration(_input.run, row)) + "</pre>\n</figure>\n";
    return html;
}

// The sorted k-distances as a curve, with a line at each radius of the grid.
std::string TuneReport::k_distance_curve() const
{
    const std::vector<double>& kd = _input.k_distances;
    std::string html = "<h2 id=\"k-distances\">Distance to the k-th nearest point (k = " + std::to_string(_input.k) + ")</h2>\n";
    if (kd.empty()) return html + "<p>No k-distances were measured.</p>\n";
    // The sizes are in pixels. The left margin holds the value labels and the right margin the
    // radius labels.
    constexpr int width = 640, height = 320, left = 60, right = 110, top = 12, bottom = 40;
    const int plot_width = width - left - right, plot_height = height - top - bottom;
    // A few far outliers would flatten the curve: its top is the 0.995 quantile or the largest radius.
    double top_value = KDistance::quantile(kd, 0.995);
    for (const GridRow& row : _search.rows()) top_value = std::max(top_value, row.radius);
    // The negated comparison also catches NaN, so all-zero or NaN distances get a top of 1 and
    // y_of never divides by zero.
    if (!(top_value > 0)) top_value = 1;
    // The 5 % headroom keeps the top of the curve and the highest radius line off the frame.
    top_value *= 1.05;
    auto x_of = [&](double share) { return left + share * plot_width; };
    // Values above the top are drawn at the upper edge.
    auto y_of = [&](double value) { return top + plot_height * (1.0 - std::min(value, top_value) / top_value); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"k-distance curve\">\n";
    svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(plot_width) + "\" height=\"" + std::to_string(plot_height) +
           "\" fill=\"none\" stroke=\"#999\"/>\n";
    // At most 400 vertices are drawn. With 1000 distances, step i = 1 has share 1/399 and reads
    // index round(999 / 399) = round(2.50) = 3.
    const size_t steps = std::min<size_t>(kd.size(), 400);
    svg += "<polyline fill=\"none\" stroke=\"#0067a5\" stroke-width=\"2\" points=\"";
    for (size_t i = 0; i < steps; ++i)
    {
        // A single distance is drawn at share 0, which avoids dividing by zero.
        const double share = steps == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps - 1);
        const size_t at = static_cast<size_t>(std::llround(share * static_cast<double>(kd.size() - 1)));
        svg += fixed("%.1f", x_of(share)) + "," + fixed("%.1f", y_of(kd[at])) + " ";
    }
    svg += "\"/>\n";
    std::vector<double> grid_radii;
    // Rows are in grid order with the radius first, so equal radii are adjacent and each radius
    // gets one line.
    for (const GridRow& row : _search.rows())
        if (grid_radii.empty() || grid_radii.back() != row.radius) grid_radii.push_back(row.radius);
    // Without a pick the radius is NaN, which equals no radius, so no line is drawn in the pick's
    // colour.
    const double pick_radius = _pick == no_row ? NAN : _search.rows()[_pick].radius;
    for (const double radius : grid_radii)
    {
        const std::string y = fixed("%.1f", y_of(radius));
        const char* colour = radius == pick_radius ? "#be0032" : "#888";
        svg += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(left + plot_width) + "\" y1=\"" + y +
               "\" y2=\"" + y + "\" stroke=\"" + colour + "\" stroke-dasharray=\"4 3\"/>\n";
        svg += "<text x=\"" + std::to_string(left + plot_width + 4) + "\" y=\"" + y + "\" dy=\"4\" fill=\"" + colour +
               "\">" + html_escape("r " + fixed("%.4g", radius) + (radius == pick_radius ? " (pick)" : "")) +
               "</text>\n";
    }
    for (const double share : {0.0, 0.5, 1.0})
        svg += "<text x=\"" + fixed("%.1f", x_of(share)) + "\" y=\"" + std::to_string(top + plot_height + 16) +
               "\" text-anchor=\"middle\">" + fixed("%g", share) + "</text>\n";
    // The labels sit at 0, half and the full height of the scale, headroom included.
    for (const double value : {0.0, top_value / 2, top_value})
        svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + fixed("%.1f", y_of(value)) +
               "\" dy=\"4\" text-anchor=\"end\">" + html_escape(fixed("%.3g", value)) + "</text>\n";
    svg += "<text x=\"" + fixed("%.1f", x_of(0.5)) + "\" y=\"" + std::to_string(height - 6) +
           "\" text-anchor=\"middle\">share of the points, by k-distance</text>\n</svg>\n";
    return html + "<p>" +
           html_escape("The k-distances of " + std::to_string(kd.size()) +
                       " points, smallest first; dashed lines mark the radii of the grid.") +
           "</p>\n" + svg;
}

// The table as kelvane-tune prints it, best first: the pick heads it.
std::string TuneReport::table_section() const
{
    // ranking() puts the pick first, matching the order kelvane-tune prints.
    return "<h2 id=\"table\">All combinations, best first</h2>\n<pre>" + html_escape(_search.table(_search.ranking())) + "</pre>\n";
}

}  // namespace kelvane
