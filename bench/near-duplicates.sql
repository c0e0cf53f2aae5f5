-- Adds to a generated database the same suppliers typed again in other ways: for one supplier in
-- twenty with a CNPJ or CPF, a record with the number stripped of its punctuation, the name in
-- capitals with a trailing dot, and ISENTO for an empty or missing IE (or the other way round);
-- and purchases, items, stock and payables written against the new records. Used by near.sh.
set term ^;
execute block as
  declare c integer;
  declare n varchar(60);
  declare d varchar(20);
  declare ie varchar(20);
  declare k integer;
  declare id integer;
begin
  k = (select max(CODIGO) from FORNECEDOR);
  id = (select max(ID) from PAGAR) + 1000000;
  for select CODIGO, NOME, CNPJ_CNPF, IE_RG from FORNECEDOR
      where mod(CODIGO, 20) = 7 and char_length(CNPJ_CNPF) in (14, 18)
      into :c, :n, :d, :ie do begin
    k = k + 1;
    insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF, IE_RG) values (:k,
      substring(upper(:n) || '.' from 1 for 60),
      replace(replace(replace(:d, '.', ''), '/', ''), '-', ''),
      iif(coalesce(:ie, '') = '', 'ISENTO', iif(:ie = 'ISENTO', null, :ie)));
    insert into COMPRAS values (:id, :k);
    insert into ITECOMPRAS values (:id, :k);
    insert into ITECOMPRAS values (:id + 1, :k);
    insert into ITEPEDCOMPRA values (:id, :k);
    insert into ESTOQUE values (:id, substring(upper(:n) || '.' from 1 for 60));
    insert into PAGAR values (:id, :k, substring(upper(:n) || '.' from 1 for 60));
    id = id + 2;
  end
end^
set term ;^
commit;
