// The words that follow a number in the frames' texts, chosen the way
// Russian agrees a noun with a count. They are message ids: the caller
// passes them through the translation of user-interface texts.
#pragma once

// After the count of selected list items: " элемент выбран.",
// " элемента выбрано." or " элементов выбрано.".
const char* SelectedCountWord(int count);

// After a perimeter's length in metres: "метр", "метра" or "метров", chosen
// by the last digit of the length truncated towards zero.
const char* MetreWord(double length);
