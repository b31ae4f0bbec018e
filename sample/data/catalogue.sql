-- The sample site's database: a small product catalogue in an SQLite file
-- that scripts/run makes and names as the ODBC data source QuorvelSample.
CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  name VARCHAR(60) NOT NULL UNIQUE,
  category VARCHAR(30) NOT NULL,
  price DECIMAL(8,2) NOT NULL,
  added DATE NOT NULL
);
INSERT INTO products (id, name, category, price, added) VALUES
  (1, 'Copper kettle', 'Kitchen', 39.50, '2023-03-14'),
  (2, 'Linen apron', 'Kitchen', 18.00, '2023-05-02'),
  (3, 'Oak cutting board', 'Kitchen', 27.25, '2022-11-20'),
  (4, 'Wool blanket', 'Home', 64.90, '2021-12-01'),
  (5, 'Reading lamp', 'Home', 45.00, '2024-01-08'),
  (6, 'Clay planter', 'Garden', 12.75, '2023-04-22'),
  (7, 'Pruning shears', 'Garden', 22.40, '2022-06-30'),
  (8, 'Watering can', 'Garden', 16.95, '2024-02-17');
