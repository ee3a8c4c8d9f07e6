-- The call log (Data.mdb). Id never repeats, even after deletes, so the greatest Id of a
-- number is always its newest call. Date is local time as text "YYYY-MM-DD hh:mm:ss".
CREATE TABLE CallNote (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    Type TEXT,
    Tel TEXT,
    Date DATETIME,
    Duration TEXT,
    RecordPath TEXT
);
