/*
 * Checks a seeded uniform generator and the samplers built on it against an integer-only
 * reimplementation, recorded values and exact recomputations. ClusteringRandomSamplerProbe reads
 * private state (the table position and the count of clock-seeded samplers) and calls the private
 * quicksort. Most tests build a sampler and a twin with the same seed. They run a sampler method
 * on one and draw plain uniforms from the other, so equality proves both the formula and the exact
 * number of uniforms consumed. Statistical checks use fixed seeds and tolerances several standard
 * errors wide, so every run gives the same verdict.
 */
#include "ClusteringRandomSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// Reaches the private state the tests need to observe.
struct ClusteringRandomSamplerProbe
{
    // indx is the position in the 1220-entry table; the renewal test expects it to start at 1220
    // and to read 1 right after each renewal.
    static int indx(const ClusteringRandomSampler& s) { return s.indx; }
    // The count rises by one for each default-constructed sampler; the size_t overload leaves it
    // unchanged, as the clock test checks.
    static size_t made_from_clock() { return ClusteringRandomSampler::numOfRandomSamplers; }
    // Sorts x[left..right] in place, both bounds inclusive; the tests expect a return of 0.
    static int quicksort(ClusteringRandomSampler& s, double* x, size_t left, size_t right)
    {
        return s.quicksort(x, left, right);
    }
};

namespace
{

const double unit = 1.0 / 9007199254740992.0;  // 2^-53

// A second, independent version of the generator, written from its definition
// in whole units of 2^-53 (so 1.0 is 2^53) with integer arithmetic only.
class ReferenceGenerator
{
public:
    // Fills each of the 1220 entries bit by bit. t starts at 2^53 and halves before each of 52
    // steps, so bits weigh 2^52 down to 2^1 units and every entry is an even count in [0, 2^53 -
    // 2]. A bit is set when bit 23 of x + y is set. x advances by a 64-bit linear congruential
    // step and y by a 64-bit xorshift, and both wrap mod 2^64.
    explicit ReferenceGenerator(uint64_t x)
    {
        const int64_t one = int64_t(1) << 53;
        zx = 5212886298506819;  // 0.5787466393355277 * 2^53
        zy = 2020898595989513;  // 0.22436481517002094 * 2^53
        zc = 0;
        c = 0;
        // 1220 marks the table as used up, so the first next_units call renews it before reading;
        // the sampler's indx also starts at 1220.
        next = 1220;
        // A zero seed is replaced, which is why seed 0 and seed 123456789 give the same stream.
        if (x == 0) x = 123456789;
        uint64_t y = 362436069;
        for (int i = 0; i < 1220; i++)
        {
            int64_t s = 0;
            int64_t t = one;
            for (int b = 0; b < 52; b++)
            {
                t /= 2;
                x = x * 69069 + 123;
                y ^= y << 13;
                y ^= y >> 17;
                y ^= y << 5;
                if ((x + y) & (uint64_t(1) << 23)) s += t;
            }
            table[i] = s;
        }
    }

    // Returns the next number as a count of 2^-53 units.
    int64_t next_units()
    {
        const int64_t one = int64_t(1) << 53;
        // A second sequence runs by subtraction with borrow. A negative t wraps by adding 2^53 and
        // sets the borrow for the next call. Example: zx = 1, zy = 3, zc = 0 gives t = -2, so zy
        // becomes 2^53 - 2 and zc becomes 1.
        int64_t t = zx - zy - zc;
        zx = zy;
        if (t < 0)
        {
            zy = one + t;
            zc = 1;
        }
        else
        {
            zy = t;
            zc = 0;
        }

        // Renews all 1220 entries in place once each has been read. Entry i takes the entry 30
        // places before it, wrapping round. For i >= 30 that entry was already renewed in this
        // pass, while i < 30 reads i + 1190, still from the old table, so the loop order is part
        // of the definition.
        if (next == 1220)
        {
            for (int i = 0; i < 1220; i++)
            {
                int j = i < 30 ? i + 1190 : i - 30;
                // c carries from one entry to the next. A positive difference is reduced by one
                // and sets c; any other wraps by 2^53 and clears it. Example: c = 0, table[j] =
                // 10, table[i] = 4 gives v = 6, stored as 5 with c = 1.
                int64_t v = c + (table[j] - table[i]);
                if (v > 0)
                {
                    v = v - 1;
                    c = 1;
                }
                else
                {
                    v = one + (v - 1);
                    c = 0;
                }
                table[i] = v;
            }
            next = 0;
        }
        // The output is the entry minus zy, taken mod 2^53, so it always lies in [0, 2^53).
        // Example: u = 5 and zy = 7 give 2^53 - 2.
        int64_t u = table[next++];
        return zy > u ? one + (u - zy) : u - zy;
    }

private:
    // Entries as counts of 2^-53 units, each below 2^53.
    int64_t table[1220];
    // zx, zy and zc are the two lagged values and the borrow of the second sequence; c is the
    // carry kept across table renewals.
    int64_t zx, zy, zc, c;
    // Index of the next entry to return; 1220 means the table must be renewed first.
    int next;
};

// Every test reads uniforms through this one call, so a twin can be advanced by exactly the count
// another method consumes.
double draw(ClusteringRandomSampler& s)
{
    return s.generate_uniform_random_number();
}

void skip(ClusteringRandomSampler& s, int n)
{
    for (int i = 0; i < n; ++i) draw(s);
}

TEST(ClusteringRandomSamplerTest, StreamMatchesIndependentReferenceBitForBit)
{
    // The sampler gets each seed as an int and the reference gets it sign-extended to 64 bits, so
    // -1 reaches the reference as all ones. Zero and the int extremes are included.
    for (long long seed : {1LL, 42LL, 0LL, -1LL, 123456789LL, 2147483647LL, -2147483648LL})
    {
        SCOPED_TRACE(seed);
        ClusteringRandomSampler sampler(static_cast<int>(seed));
        ReferenceGenerator reference(static_cast<uint64_t>(seed));
        // 5000 calls cover the renewals on calls 1, 1221, 2441, 3661 and 4881.
        for (int call = 1; call <= 5000; ++call)
        {
            double value = draw(sampler);
            ASSERT_GE(value, 0.0);
            ASSERT_LT(value, 1.0);
            // Dividing by 2^-53 is exact for values in [0, 1), so a whole quotient means the value
            // is k * 2^-53 for an integer k, which is then compared with the reference count.
            double units = value / unit;
            ASSERT_EQ(units, std::floor(units)) << "call " << call << " is not a multiple of 2^-53";
            ASSERT_EQ(static_cast<int64_t>(units), reference.next_units()) << "call " << call;
        }
    }
}

// Recorded from this implementation and confirmed by the reference above;
// the 1220th and 1221st straddle the second renewal of the table.
TEST(ClusteringRandomSamplerTest, RecordedValuesForSeeds1And42)
{
    struct Recorded
    {
        int seed;
        int call;
        int64_t units;  // the value times 2^53
    };
    const Recorded recorded[] = {
        {1, 1, 7629405455418329},     {1, 1220, 8959793224865668},  {1, 1221, 6861728250028992},
        {1, 5000, 5482610351323802},  {42, 1, 4095847160256759},    {42, 1220, 2101109064084210},
        {42, 1221, 3925408867206387}, {42, 5000, 2358075507481524},
    };
    for (const Recorded& r : recorded)
    {
        SCOPED_TRACE(testing::Message() << "seed " << r.seed << " call " << r.call);
        ClusteringRandomSampler sampler(r.seed);
        ReferenceGenerator reference(static_cast<uint64_t>(r.seed));
        // The sampler and the reference are each advanced call - 1 times, so the next value is the
        // recorded one; checking both ties the record to two implementations.
        skip(sampler, r.call - 1);
        for (int i = 1; i < r.call; ++i) reference.next_units();
        // Units below 2^53 convert to double and scale by 2^-53 exactly, so exact equality is
        // meaningful.
        EXPECT_EQ(draw(sampler), static_cast<double>(r.units) * unit);
        EXPECT_EQ(reference.next_units(), r.units);
    }
    ClusteringRandomSampler seed1(1);
    // The first seed-1 value again, written as a decimal literal.
    EXPECT_EQ(draw(seed1), 0.84703416008062071);
}

void expect_same_stream(ClusteringRandomSampler& a, ClusteringRandomSampler& b, int count)
{
    for (int i = 0; i < count; ++i) ASSERT_EQ(draw(a), draw(b)) << "call " << i + 1;
}

TEST(ClusteringRandomSamplerTest, EquivalentSeedsGiveTheSameStream)
{
    // Both streams must agree for 3000 calls, past two renewals.
    ClusteringRandomSampler zero(0), replaced(123456789);
    expect_same_stream(zero, replaced, 3000);

    ClusteringRandomSampler minus_one(-1), all_ones(7);
    // Reseeding an existing sampler: all_ones starts from seed 7 and must then match a sampler
    // built from -1.
    all_ones.initiate_random_number_generator(ULONG_MAX);
    expect_same_stream(minus_one, all_ones, 3000);

    ClusteringRandomSampler one(1), two(2);
    // Neighbouring seeds must already differ on the first value.
    EXPECT_NE(draw(one), draw(two));
}

TEST(ClusteringRandomSamplerTest, TableIsRenewedOnCalls1And1221And2441)
{
    ClusteringRandomSampler sampler(5);
    EXPECT_EQ(ClusteringRandomSamplerProbe::indx(sampler), 1220);
    for (int call = 1; call <= 3000; ++call)
    {
        draw(sampler);
        bool renewal = call == 1 || call == 1221 || call == 2441;
        // After a renewal indx is 1; otherwise it counts up from the last renewal. Call 1220 gives
        // 1219 % 1220 + 1 = 1220, and call 2000 gives 780.
        int expected = renewal ? 1 : (call - 1) % 1220 + 1;
        ASSERT_EQ(ClusteringRandomSamplerProbe::indx(sampler), expected) << "after call " << call;
    }
}

TEST(ClusteringRandomSamplerTest, ReseedingRestartsTheStream)
{
    ClusteringRandomSampler fresh(99), reused(3);
    // 1500 uniforms and a normal deviate leave the table and the second sequence mid-way;
    // reseeding with 99 must reset all of it, the table index included.
    skip(reused, 1500);
    reused.generate_normal_random_number(0.0, 1.0);
    reused.initiate_random_number_generator(99);
    expect_same_stream(fresh, reused, 2500);
}

TEST(ClusteringRandomSamplerTest, SamplersSeededAlikeStayInStepWhateverRunsBetween)
{
    ClusteringRandomSampler a(17), b(17), other(17);
    // other shares the seed but no state: drawing from it every seventh step must not disturb a or
    // b.
    for (int i = 0; i < 3000; ++i)
    {
        if (i % 7 == 0) skip(other, 3);
        ASSERT_EQ(draw(a), draw(b));
    }
}

TEST(ClusteringRandomSamplerTest, NormalDeviateUsesTwoUniformsAndScalesByVariance)
{
    ClusteringRandomSampler sampler(1), twin(1);
    double value = sampler.generate_normal_random_number(0.0, 1.0);
    double u1 = draw(twin);
    double u2 = draw(twin);
    // The first uniform gives the radius sqrt(-2 ln u1) and the second the angle 2*pi*u2, of which
    // the cosine is taken. The next draws agreeing shows that exactly two uniforms were used.
    EXPECT_EQ(value, std::cos(6.283185307179586 * u2) * std::sqrt(std::log(u1) * -2.0));
    EXPECT_EQ(draw(sampler), draw(twin));

    // The variance argument acts as a standard deviation.
    const int n = 200000;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // With mean 3 and argument 2 the spread should be 2. The standard error of the mean is 2 /
        // sqrt(200000) ≈ 0.0045, so 0.03 is about 6.7 of them.
        double x = sampler.generate_normal_random_number(3.0, 2.0);
        sum += x;
        sum2 += x * x;
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, 3.0, 0.03);
    EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 2.0, 0.03);
}

TEST(ClusteringRandomSamplerTest, ClockSeededConstructorsAndTheProcessWideCount)
{
    size_t before = ClusteringRandomSamplerProbe::made_from_clock();
    ClusteringRandomSampler first, second;
    EXPECT_EQ(ClusteringRandomSamplerProbe::made_from_clock(), before + 2);
    // Within one second the clock alone would give both the same stream.
    EXPECT_NE(draw(first), draw(second));

    ClusteringRandomSampler by_thread(size_t(3));
    EXPECT_EQ(ClusteringRandomSamplerProbe::made_from_clock(), before + 2);
    double value = draw(by_thread);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
}

// ---- geometric samplers ----

TEST(ClusteringRandomSamplerTest, SamplersConsumeAFixedCountOfUniforms)
{
    using Op = void (*)(ClusteringRandomSampler&, double*);
    static const double lo[3] = {-1.0, 0.0, 2.0};
    static const double hi[3] = {1.0, 5.0, 2.0};
    static const double flat_corners[4 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const double cdf[3] = {1.0, 3.0, 6.0};
    struct Case
    {
        const char* name;
        Op op;
        int uniforms;
    };
    // A box takes one uniform per coordinate. The Gaussian takes two per pair of coordinates, so
    // 1-D takes 2 and 3-D or 4-D take 4. The sphere takes what the 3-D Gaussian does, and the ball
    // one more for its radius. A simplex of n corners takes n - 1, and the discrete sampler takes
    // 1.
    const Case cases[] = {
        {"unit box 3-D", [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_box(3, d); }, 3},
        {"box 3-D", [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_box(3, lo, hi, d); }, 3},
        {"gaussian 1-D",
         [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_variance_gaussian(d, 1); }, 2},
        {"gaussian 3-D",
         [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_variance_gaussian(d, 3); }, 4},
        {"gaussian 4-D",
         [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_variance_gaussian(d, 4); }, 4},
        {"sphere 3-D", [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_sphere(d, 3); }, 4},
        {"ball 3-D", [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_unit_ball(d, 3); }, 5},
        {"simplex 4 corners",
         [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_simplex(d, 3, 4, flat_corners); }, 3},
        {"simplex 1 corner",
         [](ClusteringRandomSampler& s, double* d) { s.sample_uniformly_from_simplex(d, 3, 1, flat_corners); }, 0},
        {"discrete", [](ClusteringRandomSampler& s, double*) { s.sample_uniformly_from_discrete_cdf(3, cdf); }, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClusteringRandomSampler sampler(11), twin(11);
        // Four slots fit the largest output, the 4-D Gaussian.
        double dart[4];
        c.op(sampler, dart);
        skip(twin, c.uniforms);
        EXPECT_EQ(draw(sampler), draw(twin));
    }
}

TEST(ClusteringRandomSamplerTest, BoxesScaleUniformsCoordinateByCoordinate)
{
    ClusteringRandomSampler sampler(8), twin(8);
    double dart[3];
    sampler.sample_uniformly_from_unit_box(3, dart);
    for (double x : dart) EXPECT_EQ(x, draw(twin));

    const double lo[3] = {-1.0, 10.0, 2.5};
    const double hi[3] = {1.0, 20.0, 2.5};  // a flat third side still draws
    sampler.sample_uniformly_from_box(3, lo, hi, dart);
    // Each coordinate is (hi - lo) * u + lo with its own uniform. The flat third side still
    // consumes one and yields exactly 2.5, since 0 * u adds nothing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dart[i], (hi[i] - lo[i]) * draw(twin) + lo[i]);
    EXPECT_EQ(dart[2], 2.5);
}

TEST(ClusteringRandomSamplerTest, GaussianFillsCosineThenSineOfEachPair)
{
    ClusteringRandomSampler sampler(21), twin(21);
    double dart[3];
    sampler.sample_uniformly_from_unit_variance_gaussian(dart, 3);
    double expected[4];
    // A 3-D sample uses two pairs: indices 0 and 1 get the cosine and sine of the first pair, and
    // index 2 gets the cosine of the second, whose sine is dropped.
    for (int pair = 0; pair < 2; ++pair)
    {
        double u1 = draw(twin), u2 = draw(twin);
        double r = std::sqrt(std::log(u1) * -2.0);
        double theta = 6.283185307179586 * u2;
        expected[2 * pair] = std::cos(theta) * r;
        expected[2 * pair + 1] = std::sin(theta) * r;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dart[i], expected[i]);
}

double norm_of(const double* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += x[i] * x[i];
    return std::sqrt(sum);
}

TEST(ClusteringRandomSamplerTest, SphereAndBallSamplesHaveTheRightLength)
{
    for (size_t dim : {1, 2, 3, 7})
    {
        SCOPED_TRACE(dim);
        ClusteringRandomSampler sampler(4), twin(4);
        double dart[7];
        for (int i = 0; i < 100; ++i)
        {
            sampler.sample_uniformly_from_unit_sphere(dart, dim);
            ASSERT_NEAR(norm_of(dart, dim), 1.0, 1e-14);
        }
        // Each sphere sample consumes 2 * ceil(dim / 2) uniforms, written (dim + 1) / 2 in integer
        // arithmetic: dims 1, 2, 3 and 7 take 2, 2, 4 and 8.
        skip(twin, int(100 * 2 * ((dim + 1) / 2)));
        sampler.sample_uniformly_from_unit_ball(dart, dim);
        skip(twin, int(2 * ((dim + 1) / 2)));
        // The ball sample is a sphere direction scaled by u^(1/dim) from one further uniform, so
        // its length must equal that radius.
        double radius = std::pow(draw(twin), 1.0 / double(dim));
        EXPECT_NEAR(norm_of(dart, dim), radius, 1e-14);
    }
}

// 4*pi * E[z^2] = 4*pi/3 on the unit sphere: a check of uniformity.
TEST(ClusteringRandomSamplerTest, SphereSamplesAreUniform)
{
    ClusteringRandomSampler sampler(2024);
    const int n = 200000;
    double dart[3];
    double sum_z2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        sampler.sample_uniformly_from_unit_sphere(dart, 3);
        sum_z2 += dart[2] * dart[2];
    }
    // For a uniform point on the sphere z^2 has mean 1/3 and standard deviation about 0.30. Over
    // 200000 samples, 4*pi times the mean has a standard error near 0.0084, so 0.05 allows about
    // six.
    EXPECT_NEAR(12.566370614359172 * (sum_z2 / n), 4.1887902047863905, 0.05);
}

TEST(ClusteringRandomSamplerTest, SimplexWithOneOrTwoCorners)
{
    const double a[2] = {1.5, -2.0};
    const double b[2] = {-4.0, 8.25};
    const double* corners[2] = {a, b};
    const double flat[4] = {1.5, -2.0, -4.0, 8.25};
    double dart[2];

    ClusteringRandomSampler sampler(6), twin(6);
    // One corner is returned unchanged and draws nothing, through both the pointer-array and the
    // flat overload, so twin is still aligned below.
    sampler.sample_uniformly_from_simplex(dart, 2, 1, corners);
    EXPECT_EQ(dart[0], a[0]);
    EXPECT_EQ(dart[1], a[1]);
    sampler.sample_uniformly_from_simplex(dart, 2, 1, flat);
    EXPECT_EQ(dart[0], a[0]);
    EXPECT_EQ(dart[1], a[1]);

    for (int overload = 0; overload < 2; ++overload)
    {
        if (overload == 0)
            sampler.sample_uniformly_from_simplex(dart, 2, 2, corners);
        else
            sampler.sample_uniformly_from_simplex(dart, 2, 2, flat);
        // Two corners use one uniform w as the weight of the first corner: w * a + (1 - w) * b.
        double w = draw(twin);
        for (int d = 0; d < 2; ++d) EXPECT_DOUBLE_EQ(dart[d], w * a[d] + (1.0 - w) * b[d]);
    }
}

TEST(ClusteringRandomSamplerTest, SimplexSamplesLieInsideAndBothLayoutsAgree)
{
    // The corner simplex of the unit cube: inside means x, y, z >= 0 and x + y + z <= 1.
    const double flat[4 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double* corners[4] = {flat, flat + 3, flat + 6, flat + 9};
    ClusteringRandomSampler by_pointer(31), by_flat(31);
    for (int i = 0; i < 1000; ++i)
    {
        double p[3], q[3];
        // Both layouts from the same seed must give identical bits; 1e-15 allows for rounding in
        // the sum of coordinates.
        by_pointer.sample_uniformly_from_simplex(p, 3, 4, corners);
        by_flat.sample_uniformly_from_simplex(q, 3, 4, flat);
        for (int d = 0; d < 3; ++d)
        {
            ASSERT_EQ(p[d], q[d]);
            ASSERT_GE(p[d], 0.0);
        }
        ASSERT_LE(p[0] + p[1] + p[2], 1.0 + 1e-15);
    }
}

TEST(ClusteringRandomSamplerTest, DiscreteCdfPicksTheCellHoldingTheScaledUniform)
{
    const double cdf[3] = {1.0, 3.0, 6.0};
    ClusteringRandomSampler sampler(13), twin(13);
    int hits[3] = {0, 0, 0};
    for (int i = 0; i < 6000; ++i)
    {
        size_t cell = sampler.sample_uniformly_from_discrete_cdf(3, cdf);
        // The uniform is scaled by the last cumulative entry, and the first cell whose entry is at
        // least that value wins. A scaled 2.4 exceeds 1 but not 3, so it picks cell 1. Weights of
        // 1, 2 and 3 make the hit counts increase.
        double u = draw(twin) * 6.0;
        size_t expected = u <= 1.0 ? 0 : (u <= 3.0 ? 1 : 2);
        ASSERT_EQ(cell, expected) << "scaled value " << u;
        ++hits[cell];
    }
    EXPECT_GT(hits[0], 0);
    EXPECT_GT(hits[1], hits[0]);
    EXPECT_GT(hits[2], hits[1]);

    // A cell of zero weight is never chosen.
    const double gap[4] = {2.0, 2.0, 2.0, 5.0};
    for (int i = 0; i < 2000; ++i)
    {
        // Cells 1 and 2 add nothing to the total, so a scaled value up to 2 stops at cell 0 and
        // anything above runs past them to cell 3.
        size_t cell = sampler.sample_uniformly_from_discrete_cdf(4, gap);
        ASSERT_TRUE(cell == 0 || cell == 3) << cell;
    }
}

TEST(ClusteringRandomSamplerTest, DiscreteCdfWithoutWeightPicksEveryCellAlike)
{
    const double cdf[4] = {0.0, 0.0, 0.0, 0.0};
    ClusteringRandomSampler sampler(77), twin(77);
    int hits[4] = {0, 0, 0, 0};
    const int n = 40000;
    for (int i = 0; i < n; ++i)
    {
        size_t cell = sampler.sample_uniformly_from_discrete_cdf(4, cdf);
        ASSERT_LT(cell, 4u);
        // With a zero total the cell is the uniform times the cell count, truncated. Each of the
        // four cells expects 10000 hits, the binomial spread is about 87, and the tolerance is
        // 1000.
        ASSERT_EQ(cell, static_cast<size_t>(draw(twin) * 4.0));
        ++hits[cell];
    }
    for (int h : hits) EXPECT_NEAR(h, n / 4, n / 40);
}

TEST(ClusteringRandomSamplerTest, QuicksortSortsAnyRangeInPlace)
{
    const std::vector<std::vector<double>> inputs = {
        {5.0},
        {2.0, 1.0},
        {1.0, 2.0, 3.0, 4.0, 5.0},
        {5.0, 4.0, 3.0, 2.0, 1.0, 0.0},
        {7.0, 7.0, 7.0, 7.0},
        {0.0, 3.0, 0.0, 3.0, 1.0, 0.0, 1.0},
        {-1.0, 0.5, -1.0, 2.0, 0.0, 0.5, -3.0, 1.0},
    };
    ClusteringRandomSampler sampler(1);
    for (const auto& input : inputs)
    {
        std::vector<double> x = input, expected = input;
        std::sort(expected.begin(), expected.end());
        // Bounds are inclusive, so the last index is size - 1; the one-element input passes 0 and
        // 0.
        EXPECT_EQ(ClusteringRandomSamplerProbe::quicksort(sampler, x.data(), 0, x.size() - 1), 0);
        EXPECT_EQ(x, expected);
    }

    // Many short random arrays with repeats: every small partition shape occurs.
    for (size_t size = 2; size <= 12; ++size)
    {
        for (int trial = 0; trial < 200; ++trial)
        {
            std::vector<double> x(size);
            // Values 0 to 5 give many ties, which exercises partitions with equal keys.
            for (double& v : x) v = std::floor(draw(sampler) * 6.0);
            std::vector<double> expected = x;
            std::sort(expected.begin(), expected.end());
            ClusteringRandomSamplerProbe::quicksort(sampler, x.data(), 0, size - 1);
            ASSERT_EQ(x, expected);
        }
    }

    // Random data, sorting only an inner range.
    std::vector<double> x(1002);
    for (double& v : x) v = std::floor(draw(sampler) * 50.0);
    std::vector<double> expected = x;
    std::sort(expected.begin() + 1, expected.end() - 1);
    // Sorting indices 1 to 1000 of 1002 must leave the first and last entries where they were.
    ClusteringRandomSamplerProbe::quicksort(sampler, x.data(), 1, 1000);
    EXPECT_EQ(x, expected);
}

}  // namespace
