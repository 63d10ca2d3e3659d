#include "lexaro/itn/en/Measure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SpokenMeasure, SpokenToWritten) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"five kilometers", "5 km"},
        {"one meter", "1 m"},
        {"Five Kilometers", "5 km"},
        {"two point five kilograms", "2.5 kg"},
        {"minus ten degrees celsius", "-10 °C"},
        {"fifty percent", "50 %"},
        {"three square feet", "3 sq ft"},
        {"three square meters", "3 m²"},
        {"two cubic decimeters", "2 dm³"},
        {"five kilograms force per square centimeter", "5 kgf/cm²"},
        {"five kilo watt hours", "5 kWh"},
        {"sixty miles per hour", "60 mph"},
        {"minus five miles per hour", "-5 mph"},
        {"twenty per square meter", "20 /m²"},
        {"five kilometers per hour", "5 km/h"},
        {"ten meters per second", "10 m/s"},
        {"ten megabits per second", "10 mbps"},
        {"two seconds", std::nullopt},
        {"five", std::nullopt},
        {"five apples", std::nullopt},
        {"five square inches", std::nullopt},
        {"kilometers", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::measure::parse(c.span), c.written) << "'" << c.span << "'";
}

TEST(SpokenMeasure, UnitSymbols) {
    using lexaro::itn::en::measure::get_unit_symbol;
    EXPECT_EQ(get_unit_symbol("hour"), "h");
    EXPECT_EQ(get_unit_symbol(" kilo watt hour "), "kWh");
    EXPECT_EQ(get_unit_symbol("litres"), "l");
    EXPECT_EQ(get_unit_symbol("deci meter"), "dm");
    EXPECT_EQ(get_unit_symbol("minutes"), "min");
    EXPECT_EQ(get_unit_symbol("apple"), std::nullopt);
}

} // namespace
