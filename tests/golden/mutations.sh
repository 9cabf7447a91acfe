#!/bin/bash
# The mutation audit: makes one small change at a time to a copy of the
# program (a constant, a step of start-up or of a phase loop), builds it, runs
# the deterministic tests and records which of them fail. A change that no
# test notices is reported as SURVIVED.
#
#   tests/golden/mutations.sh [WORKDIR [NAME-REGEX]]
#
# WORKDIR (default /tmp/mut-golden) receives a copy of the working tree, its
# build and results.tsv (mutation, failing tests). The tree itself is never
# touched. NAME-REGEX runs only the mutations whose names match.
#
# Each line of the table below is NAME @@ FILE @@ OLD @@ NEW: the text OLD,
# which must occur exactly once in FILE, becomes NEW ({NL} stands for a line
# break).
set -u
tree=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=${1:-/tmp/mut-golden}
only=${2:-.}
jobs=${JOBS:-8}
# Deterministic tests only; the three long runs with the straightforward code
# are left out to keep each round short (the same long run with the fast
# paths and the shorter long run in every mode stay in), and so is the
# libFuzzer run over the option and script parsers, which no change here
# touches and which is the longest test of a round.
labels='xvfb|dosbox|browser'
skip='Golden.ShowsWhatWasRecorded/long_run_reference|fuzz_parsers_with_libfuzzer'

mutations=$(cat <<'TABLE'
trail_lag_241 @@ ribbon/ribbon.h @@ trail_lag = 240; @@ trail_lag = 241;
start_time_23985 @@ driver/driver.h @@ ribbon_start_time = 23984; @@ ribbon_start_time = 23985;
draw_amount_11 @@ ribbon/ribbon.h @@ base_amount = 12; @@ base_amount = 11;
clamp_low_66 @@ ribbon/ribbon.h @@ draw_min = 65; @@ draw_min = 66;
clamp_high_190 @@ ribbon/ribbon.h @@ draw_max = 191; @@ draw_max = 190;
present_before_draw @@ driver/driver.cpp @@ ribbon_update(ribbon_time);{NL}        copy_frame(draw_target, video_memory); @@ copy_frame(draw_target, video_memory);{NL}        ribbon_update(ribbon_time);
time_raised_after_draw @@ driver/driver.cpp @@ ribbon_time = wrap_add(ribbon_time, 1);{NL}        ribbon_update(ribbon_time); @@ ribbon_update(ribbon_time);{NL}        ribbon_time = wrap_add(ribbon_time, 1);
gamma_1_8 @@ driver/driver.cpp @@ palette::gamma = 1.9f; @@ palette::gamma = 1.8f;
gamma_as_double @@ palette/palette.cpp @@ Extended{palette::gamma} @@ Extended{1.9L}
lower_ramp_green_0_2 @@ palette/palette.cpp @@ PaletteEntry{0.0f, 0.1f, 1.0f} @@ PaletteEntry{0.0f, 0.2f, 1.0f}
upper_ramp_blue_0_1 @@ palette/palette.cpp @@ PaletteEntry{1.0f, 0.0f, 0.0f} @@ PaletteEntry{1.0f, 0.0f, 0.1f}
ramp_steps_62 @@ palette/palette.cpp @@ component(dark, k) = static_cast<float>((n * c) / 63); @@ component(dark, k) = static_cast<float>((n * c) / 62);
ramp_light_formula @@ palette/palette.cpp @@ (1 - n / 63) * c + n / 63 @@ (1 - n / 64) * c + n / 63
dac_dark_threshold @@ palette/palette.cpp @@ if (x < 0.0001f) return 0; @@ if (x < 0.002f) return 0;
dac_scale_62 @@ palette/palette.cpp @@ / Extended{palette::gamma}) * 63; @@ / Extended{palette::gamma}) * 62;
dac_order_rbg @@ palette/palette.cpp @@ gamma_to_dac(e.g));{NL}        port_out8(dac_data_port, gamma_to_dac(e.b)); @@ gamma_to_dac(e.b));{NL}        port_out8(dac_data_port, gamma_to_dac(e.g));
segment_divisor_1_25 @@ ribbon/segment.cpp @@ / 1.2L / 65536 @@ / 1.25L / 65536
segment_count_plus_half @@ ribbon/segment.cpp @@ length + 1.0L @@ length + 0.5L
segment_half_step_third @@ ribbon/segment.cpp @@ wrap_add(x0, sx / 2) @@ wrap_add(x0, sx / 3)
time_divisor_5 @@ ribbon/paths.h @@ time_divisor = 4.0f; @@ time_divisor = 5.0f;
x_amplitude_149 @@ ribbon/paths.h @@ x_amplitude = 150.0f; @@ x_amplitude = 149.0f;
x_centre_161 @@ ribbon/paths.h @@ x_centre = 160.0f; @@ x_centre = 161.0f;
y_amplitude_91 @@ ribbon/paths.h @@ y_amplitude = 90.0f; @@ y_amplitude = 91.0f;
y_centre_101 @@ ribbon/paths.h @@ y_centre = 100.0f; @@ y_centre = 101.0f;
period_a_x0_81 @@ ribbon/paths.h @@ {Curve::sin, 80.0f} @@ {Curve::sin, 81.0f}
period_b_y1_67 @@ ribbon/paths.h @@ {Curve::sin, 66.0f} @@ {Curve::sin, 67.0f}
curve_a_y0_sin @@ ribbon/paths.h @@ {Curve::cos, 50.0f} @@ {Curve::sin, 50.0f}
negative_of_a_positive @@ ribbon/moving.cpp @@ draw(Segment::a, old, -base_amount); @@ draw(Segment::a, old, base_amount);
b_drawn_before_a @@ ribbon/moving.cpp @@ draw(Segment::a, t, base_amount);{NL}    draw(Segment::b, t, -base_amount); @@ draw(Segment::b, t, -base_amount);{NL}    draw(Segment::a, t, base_amount);
fast_negative_of_a_positive @@ ribbon/ribbon_fast.cpp @@ draw(old.a, -base_amount); @@ draw(old.a, base_amount);
splat_fraction_mask @@ ribbon/splat.cpp @@ int32_t fy = y & 0xFFFF; @@ int32_t fy = y & 0xFFFE;
splat_share_shift @@ ribbon/splat.cpp @@ low16((top * fx) / 65536) @@ low16((top * fx) >> 16)
splat_bottom_right_swapped @@ ribbon/splat.cpp @@ low16(xi + 1), low16(yi + 1) @@ low16(xi), low16(yi + 1)
generator_multiplier @@ melt/melt.h @@ generator_multiplier = 134775813u; @@ generator_multiplier = 134775817u;
generator_increment @@ melt/melt.h @@ generator_increment = 1u; @@ generator_increment = 3u;
generator_step_multiplier @@ melt/melt.cpp @@ random_seed * generator_multiplier + generator_increment @@ random_seed * 134775817u + generator_increment
generator_step_increment @@ melt/melt.cpp @@ random_seed * generator_multiplier + generator_increment @@ random_seed * generator_multiplier + 3u
melt_draws_swapped @@ melt/melt.cpp @@ uint16_t rx = random_below(3);{NL}            uint16_t ry = random_below(3); @@ uint16_t ry = random_below(3);{NL}            uint16_t rx = random_below(3);
melt_bias_15 @@ melt/melt.cpp @@ mem_read8(w, at + screen_width) + 16) @@ mem_read8(w, at + screen_width) + 15)
melt_shift_2 @@ melt/melt.cpp @@ static_cast<uint8_t>(s >> 3) @@ static_cast<uint8_t>(s >> 2)
melt_centre_weight_3 @@ melt/melt.cpp @@ uint16_t s = static_cast<uint16_t>(4 * c @@ uint16_t s = static_cast<uint16_t>(3 * c
melt_snapshot_short @@ melt/melt.cpp @@ for (uint16_t i = 0; i < picture_bytes; ++i) @@ for (uint16_t i = 0; i < picture_bytes - 320; ++i)
melt_last_row_skipped @@ melt/melt.cpp @@ y <= melt_rows @@ y < melt_rows
fast_melt_bias_one_more @@ melt/melt_fast.cpp @@ return _mm256_sub_epi8(one, _mm256_avg_epu8(c_, q_)); @@ return _mm256_sub_epi8(_mm256_set1_epi8(2), _mm256_avg_epu8(c_, q_));
fast_melt_odd_pairs_ignored @@ melt/melt_fast.cpp @@ _mm256_sub_epi8(_mm256_avg_epu8(n_, s_), both_odd) @@ _mm256_avg_epu8(n_, s_)
fast_melt_high_half_scale_193 @@ melt/melt_fast.cpp @@ _mm256_set1_epi16(static_cast<int16_t>(high_half_scale)); @@ _mm256_set1_epi16(static_cast<int16_t>(high_half_scale + 1));
fast_melt_ways_swapped @@ melt/melt_fast.cpp @@ return Ways{_mm256_add_epi8(u, u), u}; @@ return Ways{u, _mm256_add_epi8(u, u)};
fast_melt_undecided_first_short @@ melt/undecided_draws.h @@ {first_threshold, (first_threshold | 0xFFFFu) + 1}, @@ {first_threshold, (first_threshold | 0xFFFFu)},
fast_melt_undecided_first_late @@ melt/undecided_draws.h @@ {first_threshold, (first_threshold | 0xFFFFu) + 1}, @@ {first_threshold + 1, (first_threshold | 0xFFFFu) + 1},
fast_melt_undecided_second_short @@ melt/undecided_draws.h @@ {second_threshold, (second_threshold | 0xFFFFu) + 1}, @@ {second_threshold, (second_threshold | 0xFFFFu)},
fast_melt_zero_not_undecided @@ melt/undecided_draws.h @@     {0, 0},{NL} @@ 
fast_melt_redo_skipped @@ melt/melt_row_walk.h @@     redo_undecided_pixels(seed);{NL} @@ 
fast_melt_redo_first_draw_as_second @@ melt/undecided_draws.cpp @@ k % 2 ? one_step_back : two_steps_back @@ two_steps_back
fast_melt_work_head_not_copied @@ melt/melt_row_walk.h @@ if constexpr (Pass::skewed_work_stores) Pass::copy(from + 3 * row + skew - block, w + 3 * row + skew - block); @@ 
fast_melt_work_tail_past_picture @@ melt/melt_row_walk.h @@ std::min(ahead_at + x + skew, last_store) : ahead_at + x; @@ (ahead_at + x + skew) : ahead_at + x;
fast_melt_position_kept_wrong @@ melt/undecided_draws.cpp @@ its_position = start + melt_pass_draws; @@ its_position = start + melt_pass_draws - 1;
fast_melt_borders_not_put_back @@ melt/melt_row_walk.h @@ Pass::advance(s, next_block);{NL}        }{NL}        out[0] = w[y * row];{NL} @@ Pass::advance(s, next_block);{NL}        }{NL}
fast512_melt_bias_one_more @@ melt/melt_fast.cpp @@ return _mm512_sub_epi8(one, _mm512_avg_epu8(c_, q_)); @@ return _mm512_sub_epi8(_mm512_set1_epi8(2), _mm512_avg_epu8(c_, q_));
fast512_melt_odd_pairs_ignored @@ melt/melt_fast.cpp @@ _mm512_sub_epi8(_mm512_avg_epu8(n_, s_), both_odd) @@ _mm512_avg_epu8(n_, s_)
fast512_melt_odd_pairs_logic_wrong @@ melt/melt_fast.cpp @@ n_, s_, 0x60) @@ n_, s_, 0x90)
fast512_melt_ways_swapped @@ melt/melt_fast.cpp @@ return WaysAvx512{_mm512_test_epi8_mask(u, _mm512_set1_epi8(0x40)), _mm512_movepi8_mask(u)}; @@ return WaysAvx512{_mm512_movepi8_mask(u), _mm512_test_epi8_mask(u, _mm512_set1_epi8(0x40))};
fast512_melt_one_way_by_bit_5 @@ melt/melt_fast.cpp @@ _mm512_test_epi8_mask(u, _mm512_set1_epi8(0x40)) @@ _mm512_test_epi8_mask(u, _mm512_set1_epi8(0x20))
fast512_melt_high_halves_of_one_part @@ melt/melt_fast.cpp @@ return _mm512_permutex2var_epi16(a, odd_words, b); @@ return _mm512_permutex2var_epi16(a, odd_words, a);
fast_melt_row_block_step_half @@ melt/melt_row_walk.h @@ Pass::make_jump(next_block, generator_jump(2 * block)); @@ Pass::make_jump(next_block, generator_jump(block));
double_coordinate_margin_none @@ ribbon/ribbon_fast.cpp @@ const double margin = (std::fabs(u) + 2) * 0x1p-26; @@ const double margin = 0;
double_coordinate_margin_constant @@ ribbon/ribbon_fast.cpp @@ const double margin = (std::fabs(u) + 2) * 0x1p-26; @@ const double margin = 0x1p-24;
double_coordinate_cos_as_sin @@ ribbon/ribbon_fast.cpp @@ p.curve == Curve::sin ? std::sin(u) : std::cos(u) @@ std::sin(u)
fast_splat_count_aspect_1_25 @@ ribbon/ribbon_fast.cpp @@ const double ex = dx / 1.2 / 65536 @@ const double ex = dx / 1.25 / 65536
template_fill_127 @@ driver/driver.cpp @@ static_cast<uint16_t>(y * screen_width + x), 128); @@ static_cast<uint16_t>(y * screen_width + x), 127);
template_fill_short @@ driver/driver.cpp @@ for (int y = 0; y < screen_height; ++y) @@ for (int y = 0; y < screen_height - 1; ++y)
template_not_copied @@ driver/driver.cpp @@ copy_frame(template_frame, work_frame); @@ (void)template_frame;
frames_not_zeroed @@ machine/frames.cpp @@ static_cast<uint16_t>(i * 4), 0); @@ static_cast<uint16_t>(i * 4), 0x01010101u);
frame_copy_picture_only @@ machine/frames.cpp @@ i < frame_bytes / 4; @@ i < picture_bytes / 4;
fast_frame_copy_picture_only @@ machine/frame_copy_fast.cpp @@ mem_segment_bytes(source.segment), frame_bytes); @@ mem_segment_bytes(source.segment), picture_bytes);
space_does_not_pause @@ driver/driver.cpp @@ if (key == key_space) read_key(); @@ (void)key_space;
space_key_33 @@ driver/driver.h @@ key_space = 32; @@ key_space = 33;
esc_key_28 @@ driver/driver.h @@ key_esc = 27; @@ key_esc = 28;
two_keys_a_frame @@ driver/driver.cpp @@ int key = poll_keyboard(); @@ int key = poll_keyboard();{NL}        if (key != key_esc && key_waiting()) key = poll_keyboard();
melt_polls_before_pass @@ driver/driver.cpp @@ melt_pass();{NL}        if (poll_keyboard() == key_esc) return; @@ if (poll_keyboard() == key_esc) return;{NL}        melt_pass();
plus_ends_the_phase @@ driver/driver.cpp @@ if (key == key_plus) spare_setting += 0.5f; @@ if (key == key_plus) return;
minus_moves_time @@ driver/driver.cpp @@ if (key == key_minus) spare_setting -= 0.5f; @@ if (key == key_minus) ribbon_time = wrap_add(ribbon_time, 1);
scan_code_read @@ machine/services.cpp @@ bios_read_key() & 0xFF @@ bios_read_key() >> 8
key_buffer_16 @@ machine/model.h @@ keyboard_buffer_keys = 15; @@ keyboard_buffer_keys = 16;
mode_12h @@ driver/driver.cpp @@ set_video_mode(0x13); @@ set_video_mode(0x12);
text_mode_not_restored @@ driver/driver.cpp @@ set_video_mode(0x03);{NL}    dos_exit(0); @@ dos_exit(0);
no_fpu_exit_254 @@ driver/driver.cpp @@ dos_exit(255); @@ dos_exit(254);
allocation_exit_2 @@ machine/frames.cpp @@ dos_exit(1); @@ dos_exit(2);
allocation_message @@ machine/frames.cpp @@ "ERROR\x07\r\n$" @@ "ERROR\r\n$"
log_not_created @@ driver/driver.cpp @@ dos_create("tst.log", 0, &handle); @@ (void)handle;
curve_truncated @@ ribbon/moving.cpp @@ return x87_store_int32(curve_point(f, amplitude, centre)); @@ return static_cast<Fixed16>(static_cast<double>(curve_point(f, amplitude, centre)));
curve_argument_in_double @@ ribbon/paths.h @@ return Extended(t) / time_divisor / path.period; @@ return Extended(static_cast<double>(Extended(t) / time_divisor / path.period));
segment_reversed @@ ribbon/moving.cpp @@ draw_segment(e.x0, e.y0, e.x1, e.y1); @@ draw_segment(e.x1, e.y1, e.x0, e.y0);
count_truncated @@ ribbon/segment.cpp @@ x87_store_int16(length + 1.0L) @@ static_cast<int16_t>(static_cast<double>(length + 1.0L))
splat_top_shift @@ ribbon/splat.cpp @@ int32_t top = (a * (65536 - fy)) / 65536; @@ int32_t top = (a * (65536 - fy)) >> 16;
fast_coordinate_ties_from_fsin @@ ribbon/ribbon_fast.cpp @@ if (fabsl(g - nearest) < 0.5L - tie_margin) @@ if (fabsl(g - nearest) <= 0.5L)
fast_coordinate_cos_as_sin @@ ribbon/ribbon_fast.cpp @@ p.curve == Curve::sin ? coprocessor_sin(u) : coprocessor_cos(u) @@ coprocessor_sin(u)
fast_coordinate_y_scaled_as_x @@ ribbon/ribbon_fast.cpp @@ curve_point(f, y_amplitude, y_centre) @@ curve_point(f, x_amplitude, x_centre)
fast_splat_rows_rounded @@ ribbon/ribbon_fast.cpp @@ bottom = (magnitude * fy) >> 16; @@ bottom = (magnitude * fy + 0x8000) >> 16;
palette_cleared_to_grey @@ palette/palette.cpp @@ e = PaletteEntry{0.0f, 0.0f, 0.0f}; @@ e = PaletteEntry{0.5f, 0.5f, 0.5f};
generator_modulo @@ melt/melt.cpp @@ (uint64_t{random_seed} * n) >> 32 @@ random_seed % n
melt_sum_in_8_bits @@ melt/melt.cpp @@ uint16_t s = static_cast<uint16_t>(4 * c @@ uint8_t s = static_cast<uint8_t>(4 * c
ribbon_time_not_set @@ driver/driver.cpp @@ ribbon_time = ribbon_start_time; @@ (void)ribbon_start_time;
melt_phase_skipped @@ driver/driver.cpp @@     run_ribbon_phase();{NL}    run_melt_phase(); @@     run_ribbon_phase();
palette_built_after_upload @@ driver/driver.cpp @@ build_palette(palette_table);{NL}    redirect_stdout_to_log();{NL}    set_video_mode(0x13);{NL}    upload_palette(palette_table); @@ redirect_stdout_to_log();{NL}    set_video_mode(0x13);{NL}    upload_palette(palette_table);{NL}    build_palette(palette_table);
TABLE
)

# A fresh copy and a fresh build: the copy keeps the tree's file times, which
# an earlier build of a changed copy would take for up to date.
mkdir -p "$work"
rm -rf "$work/src" "$work/build"
mkdir -p "$work/src"
# The tracked files as they are in the working tree.
(cd "$tree" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake.log" 2>&1 ||
    { echo "cmake failed, see $work/cmake.log"; exit 1; }

build_and_test() {
    # The DOS image's link checks its size against a constant, which a change
    # of code size trips; the DOS build is not among the tests run here, so
    # only a failure elsewhere counts as not building.
    if ! ninja -C "$work/build" -j"$jobs" -k 0 >"$work/build.log" 2>&1 </dev/null; then
        grep '^FAILED: ' "$work/build.log" | grep -qv '^FAILED: hosts/dos/' && return 2
    fi
    rm -f "$work/build/Testing/Temporary/LastTestsFailed.log"
    # A change can make a run miss its end; such a test fails by its timeout.
    ctest --test-dir "$work/build" -LE "$labels" -E "$skip" -j"$jobs" --timeout 120 \
        --output-on-failure >"$work/ctest.log" 2>&1 </dev/null
}

echo "building and testing the unchanged copy"
build_and_test || { echo "the unchanged copy does not pass, see $work/build.log and $work/ctest.log"; exit 1; }

results="$work/results.tsv"
: >"$results"
while IFS= read -r line <&3; do
    [ -z "$line" ] && continue
    name=${line%% @@ *}; rest=${line#* @@ }
    file=${rest%% @@ *}; rest=${rest#* @@ }
    old=${rest%% @@ *}; new=${rest#* @@ }
    [[ $name =~ $only ]] || continue
    path="$work/src/$file"
    cp "$path" "$work/original"
    if ! python3 - "$path" "$old" "$new" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace("{NL}", "\n"), sys.argv[3].replace("{NL}", "\n")
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, "w").write(text.replace(old, new))
PY
    then
        printf '%s\t%s\tNOT APPLIED (text not found once)\n' "$name" "$file" | tee -a "$results"
        continue
    fi
    build_and_test
    status=$?
    if [ $status -eq 2 ]; then
        failed="DOES NOT BUILD"
        cp "$work/build.log" "$work/build-$name.log"
    elif [ -s "$work/build/Testing/Temporary/LastTestsFailed.log" ]; then
        # The golden runs that fail are summed up by their number.
        all=$(cut -d: -f2- "$work/build/Testing/Temporary/LastTestsFailed.log")
        golden=$(grep -c '^Scripts/Golden\.' <<<"$all")
        failed=$(grep -v '^Scripts/Golden\.' <<<"$all" | paste -sd' ')
        [ "$golden" -gt 0 ] && failed="${failed:+$failed, }$golden golden runs ($(grep '^Scripts/Golden\.' <<<"$all" | head -1 | sed 's|.*/||') ...)"
        cp "$work/ctest.log" "$work/ctest-$name.log"
    else
        failed="SURVIVED"
    fi
    printf '%s\t%s\t%s\n' "$name" "$file" "$failed" | tee -a "$results"
    cp "$work/original" "$path"
done 3<<<"$mutations"

echo "results in $results"
survived=$(grep -c -P '\t(SURVIVED|NOT APPLIED|DOES NOT BUILD)' "$results")
echo "$survived mutation(s) not caught"
[ "$survived" -eq 0 ]
