// ncursesw terminal driver.
